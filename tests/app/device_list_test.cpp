// The device list: row i shows record i of the latest sweep with the texts of its columns;
// a later sweep runs off the window's thread and replaces the rows only when it is over.
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTableWidget>
#include <QtTest>

#include "app/qt/quorvel_dlg.h"
#include "discovery/device_columns.h"
#include "tests/app/window_test_support.h"

using apptest::MakeRecord;

namespace {

// One case per row: the record the sweep returns, the five texts its row must show in column
// order, and a name that QVERIFY2 prints when the row differs.
struct RowCase {
    const char* name;
    DeviceRecord record;
    // Exactly five texts: the row is compared as a whole list with RowTexts, which reads every
    // column, so the table must also have exactly five columns.
    const char* texts[5];
};

// Version by device type, eight-digit number, MAC, empty and Windows-1251 descriptions.
std::vector<RowCase> RowCases() {
    using net::MakeAddress;
    // Worked numbers from the expected texts: the number column is eight upper-case hex digits (5
    // gives 00000005, 0x2A gives 0000002A); version 0x00020005 reads 2.5 for type 1 but 131077
    // (2·65536+5) for type 0, and 0xFFFFFFFF reads 65535.65535 for type 1 and -1 for type 2.
    return {
        {"type 1 version 2.5",
         MakeRecord(MakeAddress(192, 168, 1, 10), {0x00, 0x1A, 0x2B, 0x3C, 0x4D, 0x5E}, 1, 5,
                    0x00020005, "Meter"),
         {"192.168.1.10", "00-1A-2B-3C-4D-5E", "00000005", "2.5", "Meter"}},
        {"type 0 same version bytes",
         MakeRecord(MakeAddress(10, 0, 0, 7), {0x02, 0x11, 0x22, 0x33, 0x44, 0x55}, 0, 0x2A,
                    0x00020005, ""),
         {"10.0.0.7", "02-11-22-33-44-55", "0000002A", "131077", ""}},
        {"type 1 all ones",
         MakeRecord(MakeAddress(255, 255, 255, 254), {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFE}, 1,
                    0xFF, 0xFFFFFFFF, "x"),
         {"255.255.255.254", "FF-FF-FF-FF-FF-FE", "000000FF", "65535.65535", "x"}},
        {"type 2 all ones",
         MakeRecord(MakeAddress(1, 2, 3, 4), {0, 0, 0, 0, 0, 0}, 2, 0, 0xFFFFFFFF,
                    "\xCF\xF0\xE8\xE1\xEE\xF0 \xB9" "1"),
         {"1.2.3.4", "00-00-00-00-00-00", "00000000", "-1", "Прибор №1"}},
    };
}

// A missing cell gives "<no item>" rather than dereferencing null, so a short row fails the
// comparison and still prints readable texts.
QStringList RowTexts(QTableWidget* list, int row) {
    QStringList texts;
    for (int c = 0; c < list->columnCount(); ++c) {
        QTableWidgetItem* item = list->item(row, c);
        texts << (item ? item->text() : QString("<no item>"));
    }
    return texts;
}

}  // namespace

class DeviceListTest : public QObject {
    Q_OBJECT

private:
    // Shared by every slot of this class and never reset, so the zero error count checked at the
    // end of the sweep test holds only while no earlier slot shows an error.
    apptest::FakePrompts prompts;

private slots:
    void rowsShowTheColumnTextsOfTheirRecords() {
        std::vector<DeviceRecord> records;
        for (const RowCase& c : RowCases()) records.push_back(c.record);
        // The rows are checked straight after OnInitDialog, so its first sweep must have filled
        // the list by the time it returns.
        CQuorvelDlg window(prompts);
        window.SetSweepFunction(apptest::SweepReturning(records));
        window.OnInitDialog();

        auto* list = window.findChild<QTableWidget*>("IDC_DEVICE_LIST");
        const std::vector<RowCase> cases = RowCases();
        QCOMPARE(list->rowCount(), int(cases.size()));
        QCOMPARE(window.Devices().count, int(cases.size()));
        for (std::size_t row = 0; row < cases.size(); ++row) {
            QStringList expected;
            for (const char* t : cases[row].texts) expected << QString::fromUtf8(t);
            QVERIFY2(RowTexts(list, int(row)) == expected, cases[row].name);
            // The same texts as every other front end shows.
            const auto formatted = FormatDeviceColumns(window.Devices().records[row]);
            // The rows are checked a second time against the shared formatter's wide strings,
            // taken from the records the window kept.
            for (int c = 0; c < 5; ++c) {
                QCOMPARE(list->item(int(row), c)->text(),
                         QString::fromStdWString(formatted[std::size_t(c)]));
            }
        }
    }

    void fullTableGivesAllRowsInOrder() {
        std::vector<DeviceRecord> records;
        for (int i = 0; i < MAX_DEVICES; ++i) records.push_back(apptest::NumberedRecord(i));
        CQuorvelDlg window(prompts);
        window.SetSweepFunction(apptest::SweepReturning(records));
        window.OnInitDialog();
        auto* list = window.findChild<QTableWidget*>("IDC_DEVICE_LIST");
        QCOMPARE(list->rowCount(), 256);
        QCOMPARE(list->item(0, 0)->text(), QString("10.0.0.0"));
        QCOMPARE(list->item(255, 0)->text(), QString("10.0.0.255"));
        QCOMPARE(list->item(255, 2)->text(), QString("000000FF"));
    }

    void laterSweepKeepsRowsUntilOverThenLeavesOnlyItsOwn() {
        CQuorvelDlg window(prompts);
        // Three rows first, so a later single row shows the list was replaced rather than appended
        // to.
        window.SetSweepFunction(apptest::SweepReturning(
            {apptest::NumberedRecord(0), apptest::NumberedRecord(1), apptest::NumberedRecord(2)}));
        window.OnInitDialog();
        window.show();
        auto* list = window.findChild<QTableWidget*>("IDC_DEVICE_LIST");
        auto* search = window.findChild<QPushButton*>("IDC_SEARCH");
        auto* update = window.findChild<QPushButton*>("IDC_UPDATE");
        auto* browse = window.findChild<QPushButton*>("IDC_BROWSE");
        QCOMPARE(list->rowCount(), 3);
        // The selection made here must be gone once the later sweep replaces the rows.
        list->selectRow(1);

        // The gate holds the sweep on its worker thread after it signals arrival, so the window
        // can be examined while the sweep is still collecting.
        apptest::Gate gate;
        window.SetSweepFunction([&gate](std::span<DeviceRecord, MAX_DEVICES> out) {
            gate.Arrive();
            if (!gate.Wait()) return SweepOutcome{0, 1};
            out[0] = apptest::NumberedRecord(7);
            return SweepOutcome{1, 1};
        });
        QSignalSpy finished(&window, &CQuorvelDlg::CommandFinished);
        QTest::mouseClick(search, Qt::LeftButton);
        QTRY_VERIFY_WITH_TIMEOUT(gate.Arrived(), 10000);

        // While it collects: the old rows stay, nothing can be started, the window paints.
        QVERIFY(window.IsBusy());
        QCOMPARE(list->rowCount(), 3);
        QCOMPARE(list->item(2, 0)->text(), QString("10.0.0.2"));
        QVERIFY(!list->isEnabled());
        QVERIFY(!search->isEnabled());
        QVERIFY(!update->isEnabled());
        QVERIFY(!browse->isEnabled());
        // repaint runs synchronously on the window's thread; returning here shows that thread is
        // not held by the sweep.
        window.repaint();
        // A second press, Escape and Enter do nothing meanwhile.
        window.RunDiscovery();
        QTest::keyClick(&window, Qt::Key_Escape);
        QTest::keyClick(&window, Qt::Key_Return);
        QVERIFY(window.isVisible());

        // Opening the gate lets the sweep write record 7 and report one device.
        gate.Open();
        QTRY_COMPARE_WITH_TIMEOUT(finished.count(), 1, 10000);
        QVERIFY(!window.IsBusy());
        QCOMPARE(list->rowCount(), 1);
        QCOMPARE(list->item(0, 0)->text(), QString("10.0.0.7"));
        QCOMPARE(window.Devices().count, 1);
        QVERIFY(list->selectionModel()->selectedIndexes().isEmpty());
        QVERIFY(list->isEnabled());
        QVERIFY(search->isEnabled());
        QVERIFY(update->isEnabled());
        QVERIFY(browse->isEnabled());

        // A sweep that finds nothing empties the list.
        window.SetSweepFunction(apptest::SweepReturning({}));
        // The finished count goes to 2, which is how the test waits for this second run.
        window.RunDiscovery();
        QTRY_COMPARE_WITH_TIMEOUT(finished.count(), 2, 10000);
        QCOMPARE(list->rowCount(), 0);
        QCOMPARE(window.Devices().count, 0);
        QCOMPARE(prompts.Count("error"), 0);  // it did search: an empty list is the answer
    }

    void sweepThatCouldOpenNoSocketSaysSoOnceInsteadOfAnEmptyList() {
        // Its own FakePrompts, so the error counts start at zero whatever earlier slots showed.
        apptest::FakePrompts boxes;
        CQuorvelDlg window(boxes);
        window.SetSweepFunction(apptest::SweepReturning({apptest::NumberedRecord(0)}));
        window.OnInitDialog();
        window.show();
        QCOMPARE(boxes.Count("error"), 0);

        // A sweep reporting {0, 0} must give exactly one error box naming cap_net_bind_service and
        // leave the list empty.
        window.SetSweepFunction([](std::span<DeviceRecord, MAX_DEVICES>) { return SweepOutcome{0, 0}; });
        QSignalSpy finished(&window, &CQuorvelDlg::CommandFinished);
        window.RunDiscovery();
        QTRY_COMPARE_WITH_TIMEOUT(finished.count(), 1, 10000);
        QCOMPARE(boxes.Count("error"), 1);
        QVERIFY(boxes.shown.back().text.contains("cap_net_bind_service"));
        // The row from the first sweep is gone too.
        QCOMPARE(window.findChild<QTableWidget*>("IDC_DEVICE_LIST")->rowCount(), 0);
        // No address table at all (-1) says the same.
        window.SetSweepFunction([](std::span<DeviceRecord, MAX_DEVICES>) { return SweepOutcome{0, -1}; });
        window.RunDiscovery();
        QTRY_COMPARE_WITH_TIMEOUT(finished.count(), 2, 10000);
        // One box per failed sweep: the count goes from 1 to 2.
        QCOMPARE(boxes.Count("error"), 2);
    }
};

QTEST_MAIN(DeviceListTest)
#include "device_list_test.moc"
