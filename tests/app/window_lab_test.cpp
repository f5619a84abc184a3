// The window end to end against the simulated instruments (quorvel-lab) in a private
// network: the first sweep fills the list, "Обновить" updates the selected instrument with
// the log and the bar following on the window's thread, "Стоп" asks and then ends a stalled
// transfer or, answered No, lets the update complete, and "Поиск" sweeps again off the
// window's thread.
#include <QCryptographicHash>
#include <QFile>
#include <QProgressBar>
#include <QPushButton>
#include <QSignalSpy>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QtTest>
#include <memory>

#include "app/qt/quorvel_dlg.h"
#include "tests/app/window_test_support.h"
#include "tests/support/test_network.h"

namespace {

// Two instruments with boot loaders; the second stops acknowledging after three blocks.
const char* const LAB_CONFIG =
    "instrument address=10.23.0.10 type=1 number=0x2A mac=02-11-22-33-44-55 version=0x00020005 "
    "description=Meter%20M-1 bootloader=stellaris\n"
    "instrument address=10.23.0.11 type=2 number=7 mac=02-11-22-33-44-56 version=131077 "
    "description=%CF%F0%E8%E1%EE%F0 bootloader=tiva silent-after=3\n";

// With silent-after=3 in LAB_CONFIG, the second instrument goes quiet after three of these blocks,
// far from the end of the image.
constexpr int IMAGE_SIZE = 20 * 512 + 100;  // 21 blocks
// Upper bound for every QTRY wait on a whole run or sweep.
constexpr int RUN_LIMIT_MS = 60000;

// Linear search on the text of column 0; gives -1 when no row shows the address, and rows whose
// first cell is null are skipped.
int RowOf(QTableWidget* list, const QString& address) {
    for (int row = 0; row < list->rowCount(); ++row) {
        if (list->item(row, 0) && list->item(row, 0)->text() == address) return row;
    }
    return -1;
}

}  // namespace

class WindowLabTest : public QObject {
    Q_OBJECT

private:
    // Created in initTestCase and released in cleanupTestCase; lab lives inside this network, so
    // every test talks to the same lab process and its report accumulates across tests.
    std::unique_ptr<testnet::TestNetwork> network;
    std::unique_ptr<testnet::LabProcess> lab;
    QTemporaryDir directory;
    QString imagePath;
    // The bytes written to imagePath, kept so tests can compare the SHA-256 the lab reports.
    QByteArray image;
    // Shared by every window of the run: tests set fileToChoose or answers before the action that
    // consumes them, and shown grows across tests, so checks use back() or a size taken
    // beforehand.
    apptest::FakePrompts prompts;

    // A window on the real network, after its first sweep.
    std::unique_ptr<CQuorvelDlg> OpenWindow() {
        auto window = std::make_unique<CQuorvelDlg>(prompts);
        window->OnInitDialog();
        window->show();
        // Must be set before ChooseFirmwareFile, which takes its path from the fake prompts.
        prompts.fileToChoose = imagePath;
        window->ChooseFirmwareFile();
        return window;
    }

    // Selects the instrument's row and confirms the update.
    static bool StartUpdateOf(CQuorvelDlg& window, const QString& address) {
        auto* list = window.findChild<QTableWidget*>("IDC_DEVICE_LIST");
        // A missing row returns false before anything is clicked, so the caller's QVERIFY fails
        // instead of updating the wrong instrument.
        const int row = RowOf(list, address);
        if (row < 0) return false;
        // Clears any earlier selection so only the target row is selected when the update starts.
        list->clearSelection();
        list->selectRow(row);
        QTest::mouseClick(window.findChild<QPushButton*>("IDC_UPDATE"), Qt::LeftButton);
        // True only if the click actually started a run.
        return window.IsUpdating();
    }

private slots:
    void initTestCase() {
        testnet::EnterPrivateNetwork();
        network = std::make_unique<testnet::TestNetwork>(std::vector<testnet::Link>{
            {"vh23", {"10.23.0.1/24"}, "vl23", {"10.23.0.10/24", "10.23.0.11/24"}}});
        lab = network->StartLab(LAB_CONFIG);
        // The lab must answer before any window sweeps, or the list would come up short.
        QVERIFY(lab->WaitReady());
        QVERIFY(directory.isValid());
        imagePath = directory.filePath("firmware.bin");
        // The block index i/512 shifts each block's pattern. Without it, i*7 & 0xFF repeats every
        // 256 bytes and every 512-byte block would be identical. With it, byte 0 is 0 but byte 512
        // is (3584+1)&0xFF = 1, so a repeated or misplaced block changes the hash.
        for (int i = 0; i < IMAGE_SIZE; ++i) image.append(static_cast<char>((i * 7 + i / 512) & 0xFF));
        QFile file(imagePath);
        QVERIFY(file.open(QIODevice::WriteOnly));
        QCOMPARE(file.write(image), qint64{IMAGE_SIZE});
    }

    void cleanupTestCase() {
        g_stopUpdate = 1;
        // lab is released before the network it runs in.
        lab.reset();
        network.reset();
    }

    void sweepFillsTheListAndAnUpdateCompletes() {
        auto window = OpenWindow();
        auto* list = window->findChild<QTableWidget*>("IDC_DEVICE_LIST");
        auto* bar = window->findChild<QProgressBar*>("IDC_PROGRESS");
        QCOMPARE(list->rowCount(), 2);
        const int meter = RowOf(list, "10.23.0.10");
        QVERIFY(meter >= 0);
        QCOMPARE(list->item(meter, 1)->text(), QString("02-11-22-33-44-55"));
        // number=0x2A is shown as eight hex digits.
        QCOMPARE(list->item(meter, 2)->text(), QString("0000002A"));
        // version 0x00020005 is shown as high and low halves: 2 and 5.
        QCOMPARE(list->item(meter, 3)->text(), QString("2.5"));
        QCOMPARE(list->item(meter, 4)->text(), QString("Meter M-1"));
        const int other = RowOf(list, "10.23.0.11");
        // 131077 is the same value as 0x00020005, yet this row shows it in decimal.
        QCOMPARE(list->item(other, 3)->text(), QString("131077"));
        QCOMPARE(list->item(other, 4)->text(), QString::fromUtf8("Прибор"));

        // Created before the update starts, so the count covers this run (1) and the later sweep
        // (2).
        QSignalSpy finished(window.get(), &CQuorvelDlg::CommandFinished);
        QVERIFY(StartUpdateOf(*window, "10.23.0.10"));
        // The window's thread is free while the run serves the boot loader.
        QTRY_VERIFY_WITH_TIMEOUT(bar->value() > 0 || finished.count() > 0, RUN_LIMIT_MS);
        QTRY_COMPARE_WITH_TIMEOUT(finished.count(), 1, RUN_LIMIT_MS);

        // A completed run leaves the bar full.
        QCOMPARE(bar->value(), 100);
        const QStringList lines = window->LogText().split('\n');
        QCOMPARE(lines.front(), "Reading file (" + imagePath + ") to be downloaded");
        // The log ends with a newline, so the last element of the split is empty and the last line
        // sits at size()-2.
        QCOMPARE(lines.at(lines.size() - 2), QString("Closing network connections"));
        QVERIFY(lines.contains("Starting BOOTP/TFTP Server"));
        const QByteArray sha = QCryptographicHash::hash(image, QCryptographicHash::Sha256).toHex();
        // Size and hash together prove all 10340 bytes arrived intact; the full lab report becomes
        // the failure message.
        QVERIFY2(QString::fromStdString(lab->Report())
                     .contains("tftp-done mac=02-11-22-33-44-55 size=" + QString::number(IMAGE_SIZE) +
                               " sha256=" + sha),
                 lab->Report().c_str());

        // "Поиск" again, off the window's thread: the same two instruments, no selection.
        QTest::mouseClick(window->findChild<QPushButton*>("IDC_SEARCH"), Qt::LeftButton);
        // Still busy right after the click returns, so the sweep does not block the window's
        // thread.
        QVERIFY(window->IsBusy());
        QTRY_COMPARE_WITH_TIMEOUT(finished.count(), 2, RUN_LIMIT_MS);
        QCOMPARE(list->rowCount(), 2);
        QVERIFY(RowOf(list, "10.23.0.10") >= 0 && RowOf(list, "10.23.0.11") >= 0);
        // The new sweep leaves nothing selected.
        QVERIFY(list->selectionModel()->selectedIndexes().isEmpty());
    }

    void stopEndsAStalledTransfer() {
        auto window = OpenWindow();
        auto* bar = window->findChild<QProgressBar*>("IDC_PROGRESS");
        auto* updateButton = window->findChild<QPushButton*>("IDC_UPDATE");
        QSignalSpy finished(window.get(), &CQuorvelDlg::CommandFinished);
        QVERIFY(StartUpdateOf(*window, "10.23.0.11"));
        QCOMPARE(updateButton->text(), QString::fromUtf8("Стоп"));
        // Three blocks are acknowledged, then the boot loader falls silent.
        QTRY_VERIFY_WITH_TIMEOUT(bar->value() > 0, RUN_LIMIT_MS);
        // Waits past the first progress so the stall has set in; the run must still be going and
        // the bar short of 100.
        QTest::qWait(1500);
        QVERIFY(window->IsUpdating());
        QVERIFY(bar->value() < 100);

        // Yes to the question ends the transfer.
        prompts.answers = {true};
        QTest::mouseClick(updateButton, Qt::LeftButton);
        QCOMPARE(prompts.shown.back().kind, QString("question"));
        QVERIFY(prompts.shown.back().text.startsWith(QString::fromUtf8("Идёт обновление")));
        // A stop must end the run well within RUN_LIMIT_MS.
        QTRY_COMPARE_WITH_TIMEOUT(finished.count(), 1, 10000);
        QVERIFY(window->LogText().endsWith("Closing network connections\n"));
        QVERIFY(bar->value() < 100);
        QCOMPARE(updateButton->text(), QString::fromUtf8("Обновить"));
        // The stalled instrument never finished receiving the image.
        QVERIFY(!QString::fromStdString(lab->Report()).contains("tftp-done mac=02-11-22-33-44-56"));
    }

    void stopAnsweredNoLetsTheUpdateComplete() {
        auto window = OpenWindow();
        auto* bar = window->findChild<QProgressBar*>("IDC_PROGRESS");
        auto* updateButton = window->findChild<QPushButton*>("IDC_UPDATE");
        const QByteArray sha = QCryptographicHash::hash(image, QCryptographicHash::Sha256).toHex();
        const QString done = "tftp-done mac=02-11-22-33-44-55 size=" + QString::number(IMAGE_SIZE) + " sha256=" + sha;
        // Counts occurrences because this MAC was already updated in an earlier test of the same
        // lab; only the increase since receivedBefore belongs to this run.
        const auto received = [&] { return QString::fromStdString(lab->Report()).count(done); };
        const qsizetype receivedBefore = received();
        QSignalSpy finished(window.get(), &CQuorvelDlg::CommandFinished);
        QVERIFY(StartUpdateOf(*window, "10.23.0.10"));
        // The update runs until this thread has taken its end: "Стоп" lands on it.
        prompts.answers = {false};
        QTest::mouseClick(updateButton, Qt::LeftButton);
        QCOMPARE(prompts.shown.back().kind, QString("question"));
        QVERIFY(window->IsUpdating());
        QTRY_COMPARE_WITH_TIMEOUT(finished.count(), 1, RUN_LIMIT_MS);
        QCOMPARE(bar->value(), 100);
        // Exactly one more complete, matching image arrived.
        QVERIFY2(received() == receivedBefore + 1, lab->Report().c_str());
    }

    void fileGoneBeforeTheUpdate() {
        auto window = OpenWindow();
        prompts.fileToChoose = directory.filePath("deleted.bin");
        // Points the window at a path that does not exist.
        window->ChooseFirmwareFile();
        QSignalSpy finished(window.get(), &CQuorvelDlg::CommandFinished);
        const std::size_t shownBefore = prompts.shown.size();
        QVERIFY(StartUpdateOf(*window, "10.23.0.10"));
        QTRY_COMPARE_WITH_TIMEOUT(finished.count(), 1, RUN_LIMIT_MS);
        const QString path = directory.filePath("deleted.bin");
        // The run stops right after the lookup fails, so the log holds exactly these two lines and
        // nothing from a server or connections.
        QCOMPARE(window->LogText(), "Reading file (" + path + ") to be downloaded\nFile (" + path +
                                        ") not found\n");
        QCOMPARE(prompts.shown.size(), shownBefore + 1);  // the confirmation only
    }
};

QTEST_MAIN(WindowLabTest)
#include "window_lab_test.moc"
