// The start-up: the socket-failure message box and the end, or the first sweep before the
// window is shown, the modal run and the end; and the real Qt boxes behind Prompts.
#include <QAbstractButton>
#include <QApplication>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QLineEdit>
#include <QMessageBox>
#include <QPointer>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest>
#include <functional>

#include "app/qt/prompts.h"
#include "app/qt/quorvel_app.h"
#include "app/qt/quorvel_dlg.h"
#include "tests/app/window_test_support.h"

namespace {

// Runs action on the modal widget of type T once it is up (polled, bounded).
template <typename T>
void WhenModal(std::function<void(T*)> action, int triesLeft = 200) {
    // Polls every 20 ms and re-arms itself with one try fewer, so it gives up silently after about
    // 201 polls (about 4 s). It must be armed before the call that opens the modal widget, because
    // that widget's own event loop is what runs these timers.
    QTimer::singleShot(20, [action, triesLeft] {
        if (auto* widget = qobject_cast<T*>(QApplication::activeModalWidget())) {
            action(widget);
        } else if (triesLeft > 0) {
            WhenModal<T>(action, triesLeft - 1);
        }
    });
}

}  // namespace

class StartupTest : public QObject {
    Q_OBJECT

private slots:
    void socketFailureShowsOneBoxAndEnds() {
        apptest::FakePrompts prompts;
        bool windowBuilt = false;
        // The services are the prompts, a socket start-up that fails here, and a hook called with
        // the window once it is built.
        CQuorvelApp app(CQuorvelApp::Services{
            &prompts, [] { return false; }, [&](CQuorvelDlg&) { windowBuilt = true; }});
        // InitInstance returns false both on failure and after a normal modal run, so the tests
        // judge the outcome by the boxes shown and whether the hook ran.
        QCOMPARE(app.InitInstance(), false);
        QCOMPARE(prompts.shown.size(), std::size_t{1});
        QCOMPARE(prompts.shown[0].kind, QString("error"));
        QCOMPARE(prompts.shown[0].caption, QString("Quorvel"));
        QCOMPARE(prompts.shown[0].text,
                 QString::fromUtf8("Не удалось инициализировать Windows Sockets."));
        QVERIFY(!windowBuilt);
    }

    void firstSweepBeforeTheWindowIsShownThenModalRun() {
        apptest::FakePrompts prompts;
        bool sweptWhileHidden = false;
        bool shownWithRows = false;
        QPointer<CQuorvelDlg> built;
        CQuorvelApp app(CQuorvelApp::Services{
            &prompts, [] { return true; }, [&](CQuorvelDlg& window) {
                built = &window;
                window.SetSweepFunction([&](std::span<DeviceRecord, MAX_DEVICES> out) {
                    sweptWhileHidden = !window.isVisible();
                    out[0] = apptest::NumberedRecord(4);
                    return SweepOutcome{1, 1};
                });
                // A zero-delay timer fires only once an event loop runs, that is inside the modal
                // run; it checks the window state then ends the run with Escape.
                QTimer::singleShot(0, &window, [&] {
                    shownWithRows = window.isVisible() && window.isModal() &&
                                    window.Devices().count == 1;
                    QTest::keyClick(&window, Qt::Key_Escape);
                });
            }});
        QCOMPARE(app.InitInstance(), false);
        QVERIFY(sweptWhileHidden);
        QVERIFY(shownWithRows);
        // QPointer becomes null when the window is deleted.
        QVERIFY(built.isNull());  // destroyed before the start-up returned
        QCOMPARE(QApplication::applicationName(), QString("Quorvel"));
        QCOMPARE(QApplication::applicationVersion(), QString("1.0.0.2"));
        QVERIFY(prompts.shown.empty());
    }

    void firstSweepThatCouldOpenNoSocketSaysSoOnceTheWindowIsShown() {
        apptest::FakePrompts prompts;
        bool shownBeforeMessage = false;
        CQuorvelApp app(CQuorvelApp::Services{
            &prompts, [] { return true; }, [&](CQuorvelDlg& window) {
                window.SetSweepFunction([](std::span<DeviceRecord, MAX_DEVICES>) { return SweepOutcome{0, 0}; });
                // Fires at 100 ms inside the modal run; the window must already be visible, and
                // only then is the single error box expected.
                QTimer::singleShot(100, &window, [&] {
                    shownBeforeMessage = window.isVisible();
                    QTest::keyClick(&window, Qt::Key_Escape);
                });
            }});
        QCOMPARE(app.InitInstance(), false);
        QVERIFY(shownBeforeMessage);
        QCOMPARE(prompts.Count("error"), 1);
        QCOMPARE(prompts.shown[0].caption, QString("Quorvel"));
        QVERIFY2(prompts.shown[0].text.contains("cap_net_bind_service") && prompts.shown[0].text.contains("root"),
                 qPrintable(prompts.shown[0].text));
    }

    // Qt's own buttons and dialogs read Russian after the start-up, whatever the locale
    // (the test runs with LANG=C).
    void standardButtonsAndFileDialogReadRussian() {
        apptest::FakePrompts prompts;
        // The socket start-up fails, yet the Russian texts are checked afterwards: the checks pass
        // only if the start-up has set up the language before it gives up.
        CQuorvelApp app(CQuorvelApp::Services{&prompts, [] { return false; }, nullptr});
        QCOMPARE(app.InitInstance(), false);

        QtPrompts qtPrompts;
        QStringList buttons;
        // Mnemonic '&' is stripped from the button texts before comparing them.
        WhenModal<QMessageBox>([&](QMessageBox* box) {
            for (const auto which : {QMessageBox::Yes, QMessageBox::No})
                buttons << box->button(which)->text().remove('&');
            box->button(QMessageBox::No)->click();
        });
        QCOMPARE(qtPrompts.AskYesNo(nullptr, "Quorvel", "question"), false);
        QCOMPARE(buttons, (QStringList{QString::fromUtf8("Да"), QString::fromUtf8("Нет")}));

        buttons.clear();
        // The buttons are found through the dialog's QDialogButtonBox; if none is found the list
        // stays empty and QVERIFY2 prints what was collected.
        WhenModal<QFileDialog>([&](QFileDialog* dialog) {
            if (auto* box = dialog->findChild<QDialogButtonBox*>()) {
                for (auto* button : box->buttons()) buttons << button->text().remove('&');
            }
            dialog->reject();
        });
        qtPrompts.ChooseFileToOpen(nullptr, "*.bin");
        QVERIFY2(buttons.contains(QString::fromUtf8("Открыть")) && buttons.contains(QString::fromUtf8("Отмена")),
                 qPrintable(buttons.join(", ")));
    }

    void qtMessageBoxes() {
        QtPrompts prompts;
        bool checked = false;
        WhenModal<QMessageBox>([&](QMessageBox* box) {
            // ShowError must show a warning icon, the given caption and text, and only an OK
            // button.
            checked = box->icon() == QMessageBox::Warning && box->windowTitle() == "Quorvel" &&
                      box->text() == "socket text" &&
                      box->standardButtons() == QMessageBox::StandardButtons(QMessageBox::Ok);
            box->button(QMessageBox::Ok)->click();
        });
        prompts.ShowError(nullptr, "Quorvel", "socket text");
        QVERIFY(checked);

        // Each answer is tried in turn; AskYesNo must return true only for Yes.
        for (const bool yes : {false, true}) {
            checked = false;
            WhenModal<QMessageBox>([&](QMessageBox* box) {
                checked = box->icon() == QMessageBox::Question &&
                          box->standardButtons() == (QMessageBox::Yes | QMessageBox::No) &&
                          box->text() == "question";
                box->button(yes ? QMessageBox::Yes : QMessageBox::No)->click();
            });
            QCOMPARE(prompts.AskYesNo(nullptr, "Quorvel", "question"), yes);
            QVERIFY(checked);
        }
    }

    // Cancelling must give an empty optional, with the pattern proposed both in the name field and
    // as the only filter.
    void qtFileDialogProposesBinAndTakesAnyName() {
        QtPrompts prompts;
        QString proposed;
        QStringList filters;
        WhenModal<QFileDialog>([&](QFileDialog* dialog) {
            if (auto* name = dialog->findChild<QLineEdit*>("fileNameEdit")) proposed = name->text();
            filters = dialog->nameFilters();
            dialog->reject();
        });
        QCOMPARE(prompts.ChooseFileToOpen(nullptr, "*.bin"), std::optional<QString>());
        QCOMPARE(proposed, QString("*.bin"));
        QCOMPARE(filters, QStringList{"*.bin"});

        // Open with a pattern in the name field filters and stays; a name that does not
        // exist (yet), of any extension, is then taken as it is.
        QTemporaryDir dir;
        // The name is inside a fresh temporary folder, so no such file exists yet.
        const QString wanted = dir.filePath("image.hex");
        bool stayedOnPattern = false;
        WhenModal<QFileDialog>([&](QFileDialog* dialog) {
            auto* name = dialog->findChild<QLineEdit*>("fileNameEdit");
            name->setText("*.hex");
            static_cast<QDialog*>(dialog)->accept();  // QFileDialog::accept, as Open does
            // After an accept with a pattern, the dialog must still be open with the pattern as
            // its only filter.
            stayedOnPattern = dialog->isVisible() && dialog->nameFilters() == QStringList{"*.hex"};
            name->setText(wanted);
            // The second accept names a file that does not exist, with a different extension, and
            // the dialog must return it unchanged.
            static_cast<QDialog*>(dialog)->accept();
        });
        const std::optional<QString> chosen = prompts.ChooseFileToOpen(nullptr, "*.bin");
        QVERIFY(stayedOnPattern);
        QVERIFY(chosen.has_value());
        QCOMPARE(*chosen, wanted);
    }
};

QTEST_MAIN(StartupTest)
#include "startup_test.moc"
