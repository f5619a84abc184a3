#include "app/qt/quorvel_dlg.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QCoreApplication>
#include <QFontMetricsF>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPalette>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollBar>
#include <QStyle>
#include <QTableWidget>
#include <QTableWidgetItem>
#include <QTextCursor>
#include <QThread>
#include <QTimer>
#include <algorithm>
#include <cmath>
#include <limits>
#include <utility>

#include "app/qt/app_icon.h"
#include "app/qt/app_texts.h"
#include "app/qt/prompts.h"
#include "app/qt/whole_frame_style.h"
#include "app/window_logic/column_widths.h"
#include "app/window_logic/dialog_template.h"
#include "app/window_logic/resource.h"
#include "discovery/device_columns.h"

namespace {

constexpr int PROGRESS_MINIMUM = 0;
constexpr int PROGRESS_MAXIMUM = 100;

// The dialog font "MS Shell Dlg", 8 points, and its usual stand-ins where it is missing.
QFont DialogFont() {
    QFont font;
    font.setFamilies({QStringLiteral("MS Shell Dlg"), QStringLiteral("MS Shell Dlg 2"),
                      QStringLiteral("Tahoma"), QStringLiteral("Liberation Sans"),
                      QStringLiteral("DejaVu Sans")});
    font.setPointSize(DIALOG_FONT_POINT_SIZE);
    font.setWeight(QFont::Normal);
    font.setItalic(false);
    return font;
}

QWidget* CreateControl(const ControlTemplate& control, QWidget* parent) {
    const QString text = QString::fromUtf8(control.text);
    switch (control.kind) {
        case ControlKind::ListView:
            return new QTableWidget(parent);
        case ControlKind::PushButton: {
            auto* button = new QPushButton(text, parent);
            // The template has no default push button.
            button->setAutoDefault(false);
            button->setDefault(false);
            return button;
        }
        case ControlKind::Edit:
            if (control.style & TEMPLATE_ES_MULTILINE) return new QPlainTextEdit(text, parent);
            return new QLineEdit(text, parent);
        case ControlKind::ProgressBar:
            return new QProgressBar(parent);
        case ControlKind::StaticText: {
            auto* label = new QLabel(text, parent);
            label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
            return label;
        }
    }
    return nullptr;
}

// What Qt can show of a control's Win32 styles.
void ApplyStyles(QWidget* widget, const ControlTemplate& control) {
    widget->setFocusPolicy((control.style & TEMPLATE_WS_TABSTOP) ? Qt::StrongFocus : Qt::NoFocus);
    if (auto* line = qobject_cast<QLineEdit*>(widget)) {
        line->setReadOnly(control.style & TEMPLATE_ES_READONLY);
        line->setFrame(control.style & TEMPLATE_WS_BORDER);
    }
    if (auto* pane = qobject_cast<QPlainTextEdit*>(widget)) {
        pane->setReadOnly(control.style & TEMPLATE_ES_READONLY);
        // ES_AUTOHSCROLL without word wrap: long lines scroll sideways.
        pane->setLineWrapMode(QPlainTextEdit::NoWrap);
        pane->setVerticalScrollBarPolicy((control.style & TEMPLATE_WS_VSCROLL) ? Qt::ScrollBarAlwaysOn
                                                                     : Qt::ScrollBarAsNeeded);
        pane->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
        pane->setTabChangesFocus(true);
        // Read-only panes still take the focus by keyboard (WS_TABSTOP) to be scrolled.
        pane->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    }
}

QTableWidgetItem* MakeCell(const std::wstring& text) {
    auto* item = new QTableWidgetItem(QString::fromStdWString(text));
    item->setFlags(Qt::ItemIsSelectable | Qt::ItemIsEnabled);
    return item;
}

}  // namespace

CQuorvelDlg::CQuorvelDlg(Prompts& prompts, QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                          Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint |
                          Qt::WindowCloseButtonHint),
      prompts_(prompts),
      icon_(DrawApplicationIcon()),
      flow_(*this, {&CQuorvelDlg::LogSink, &CQuorvelDlg::ProgressSink, this}) {
    setObjectName(QStringLiteral("IDD_MAIN_DIALOG"));
    setProperty("templateId", IDD_MAIN_DIALOG);
    setWindowTitle(ApplicationName());
    setFont(DialogFont());
    setSizeGripEnabled(false);
    baseUnits_ = MeasureDialogBaseUnits(font(), this);
    setFixedSize(DluToPixelsX(MAIN_DIALOG_WIDTH_DLU, baseUnits_),
                 DluToPixelsY(MAIN_DIALOG_HEIGHT_DLU, baseUnits_));
    CreateControls();
}

CQuorvelDlg::~CQuorvelDlg() = default;  // the worker stops and waits for a running job

void CQuorvelDlg::CreateControls() {
    QWidget* previous = nullptr;
    for (const ControlTemplate& control : MAIN_DIALOG_CONTROLS) {
        QWidget* widget = CreateControl(control, this);
        widget->setObjectName(QString::fromUtf8(control.name));
        widget->setProperty("controlId", control.id);
        widget->setGeometry(DluRectToPixels(control.x, control.y, control.width, control.height,
                                            baseUnits_));
        ApplyStyles(widget, control);
        if (previous) QWidget::setTabOrder(previous, widget);
        previous = widget;
        switch (control.id) {
            case IDC_DEVICE_LIST: deviceList_ = static_cast<QTableWidget*>(widget); break;
            case IDC_UPDATE: updateButton_ = static_cast<QPushButton*>(widget); break;
            case IDC_FIRMWARE_PATH: pathField_ = static_cast<QLineEdit*>(widget); break;
            case IDC_BROWSE: browseButton_ = static_cast<QPushButton*>(widget); break;
            case IDC_SEARCH: searchButton_ = static_cast<QPushButton*>(widget); break;
            case IDC_PROGRESS: progressBar_ = static_cast<QProgressBar*>(widget); break;
            case IDC_LOG: logPane_ = static_cast<QPlainTextEdit*>(widget); break;
            default: break;
        }
    }
    // Their frames whole at fractional scales too.
    auto* frameStyle = new WholeFrameStyle;
    frameStyle->setParent(this);
    deviceList_->setStyle(frameStyle);
    logPane_->setStyle(frameStyle);
    // A Windows progress bar shows no percentage text.
    progressBar_->setTextVisible(false);
    // Nobody can undo in the read-only log, and an update's tens of thousands of lines
    // would each keep an undo record.
    logPane_->setUndoRedoEnabled(false);

    connect(updateButton_, &QPushButton::clicked, this,
            [this] { flow_.OnUpdateButton(firmwarePath_.toStdWString()); });
    connect(browseButton_, &QPushButton::clicked, this, &CQuorvelDlg::ChooseFirmwareFile);
    connect(searchButton_, &QPushButton::clicked, this, [this] { flow_.RunDiscovery(); });
}

int CQuorvelDlg::DoModal() {
    OnInitDialog();
    // The first control in tab order gets the focus.
    deviceList_->setFocus();
    return exec();
}

bool CQuorvelDlg::OnInitDialog() {
    UpdateData(false);
    setWindowIcon(QIcon(icon_));
    ConfigureDeviceList();
    progressBar_->setRange(PROGRESS_MINIMUM, PROGRESS_MAXIMUM);
    progressBar_->setValue(0);
    flow_.SweepNow();
    return true;
}

void CQuorvelDlg::ConfigureDeviceList() {
    // Report view: grid lines, whole rows selected, several rows at once.
    deviceList_->setShowGrid(true);
    deviceList_->setSelectionBehavior(QAbstractItemView::SelectRows);
    deviceList_->setSelectionMode(QAbstractItemView::ExtendedSelection);
    deviceList_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    deviceList_->setWordWrap(false);
    deviceList_->setCornerButtonEnabled(false);
    deviceList_->setTabKeyNavigation(false);  // Tab goes to the next control
    deviceList_->verticalHeader()->setVisible(false);
    deviceList_->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    deviceList_->verticalHeader()->setDefaultSectionSize(QFontMetrics(font()).height() + 4);
    QHeaderView* header = deviceList_->horizontalHeader();
    header->setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    header->setStretchLastSection(false);
    header->setHighlightSections(false);
    header->setSectionsClickable(false);  // nothing sorts the rows
    deviceList_->setColumnCount(static_cast<int>(DEVICE_LIST_COLUMNS.size()));
    // Text widths in fractions of a pixel, rounded up: at a fractional scale the cells lay
    // their text out that way, and a whole-pixel sum can fall a pixel short.
    const QFontMetricsF cellMetrics(deviceList_->font());
    const QFontMetricsF headerMetrics(header->font());
    const auto width = [](const QFontMetricsF& metrics, const QString& text) {
        return static_cast<int>(std::ceil(metrics.horizontalAdvance(text)));
    };
    // A cell's text keeps the focus frame's margin and one pixel more on either side.
    const int textMargin = deviceList_->style()->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, deviceList_) + 1;
    const int headerMargin = deviceList_->style()->pixelMetric(QStyle::PM_HeaderMargin, nullptr, header);
    const int cellMargins = std::max(2 * textMargin, 2 * headerMargin) + 1;
    for (std::size_t i = 0; i < DEVICE_LIST_COLUMNS.size(); ++i) {
        const int column = static_cast<int>(i);
        auto* item = new QTableWidgetItem(QString::fromUtf8(DEVICE_LIST_COLUMNS[i].header));
        item->setTextAlignment(Qt::AlignLeft | Qt::AlignVCenter);
        deviceList_->setHorizontalHeaderItem(column, item);
        // At the template's font exactly its pixels, wider fonts and screens in proportion;
        // and never narrower than the column's widest text and its header, with the cell's
        // margins and grid line, whatever the font's digits are like.
        const auto advance = [&cellMetrics](wchar_t c) {
            // In 1/64 pixel, enough to tell the widest character.
            return static_cast<int>(std::lround(64 * cellMetrics.horizontalAdvance(QChar(static_cast<char16_t>(c)))));
        };
        const int widestText =
            std::max(width(cellMetrics, QString::fromStdWString(WidestCellText(column, advance))),
                     width(headerMetrics, QString::fromUtf8(DEVICE_LIST_COLUMNS[i].header)));
        deviceList_->setColumnWidth(
            column, DeviceColumnWidth(ScaleTemplatePixelsX(DEVICE_LIST_COLUMNS[i].width, baseUnits_),
                                      widestText, cellMargins));
    }
    // The selection is not shown while the list lacks the focus.
    QPalette palette = deviceList_->palette();
    palette.setColor(QPalette::Inactive, QPalette::Highlight,
                     palette.color(QPalette::Inactive, QPalette::Base));
    palette.setColor(QPalette::Inactive, QPalette::HighlightedText,
                     palette.color(QPalette::Inactive, QPalette::Text));
    deviceList_->setPalette(palette);
}

void CQuorvelDlg::UpdateData(bool fromControls) {
    if (fromControls) {
        firmwarePath_ = pathField_->text();
    } else if (pathField_->text() != firmwarePath_) {
        pathField_->setText(firmwarePath_);
    }
}

void CQuorvelDlg::ShowSearchFailed() {
    prompts_.ShowError(this, ApplicationName(), SearchFailedText());
}

void CQuorvelDlg::ShowSearchFailedOnceShown() {
    QTimer::singleShot(0, this, [this] { ShowSearchFailed(); });
}

void CQuorvelDlg::ShowDevices(const DeviceTable& devices) {
    deviceList_->clearContents();
    deviceList_->setRowCount(0);
    deviceList_->setRowCount(devices.count);
    for (int row = 0; row < devices.count; ++row) {
        const auto texts = FormatDeviceColumns(devices.records[static_cast<std::size_t>(row)]);
        for (int column = 0; column < DEVICE_COLUMN_COUNT; ++column) {
            deviceList_->setItem(row, column, MakeCell(texts[static_cast<std::size_t>(column)]));
        }
    }
}

void CQuorvelDlg::ChooseFirmwareFile() {
    if (IsBusy()) return;
    const std::optional<QString> chosen =
        prompts_.ChooseFileToOpen(this, FirmwareFileInitialName());
    if (!chosen) return;
    firmwarePath_ = *chosen;
    UpdateData(false);
}

int CQuorvelDlg::FirstSelectedRow() const {
    int first = -1;
    for (const QModelIndex& index : deviceList_->selectionModel()->selectedIndexes()) {
        if (first < 0 || index.row() < first) first = index.row();
    }
    return first;
}

bool CQuorvelDlg::AskYesNo(const wchar_t* question) {
    return prompts_.AskYesNo(this, ApplicationName(), QString::fromWCharArray(question));
}

void CQuorvelDlg::ClearReport() {
    SetProgress(0);
    logPane_->clear();
    UpdateData(false);
}

void CQuorvelDlg::ShowControls(const CommandControls& controls) {
    // Qt moves the focus off a widget as it is disabled.
    deviceList_->setEnabled(controls.deviceList);
    browseButton_->setEnabled(controls.browse);
    searchButton_->setEnabled(controls.search);
    updateButton_->setEnabled(controls.update);
    updateButton_->setText(controls.updateButtonStops ? StopButtonText() : UpdateButtonText());
}

void CQuorvelDlg::SaveFocus() { focusBeforeCommand_ = focusWidget(); }

void CQuorvelDlg::RestoreFocus() {
    // The control that had the focus before the command gets it back (the list, usually).
    if (focusBeforeCommand_ && focusBeforeCommand_->isEnabled()) focusBeforeCommand_->setFocus();
    focusBeforeCommand_ = nullptr;
}

void CQuorvelDlg::CloseWindow() { QDialog::reject(); }

void CQuorvelDlg::PostReportsWaiting() {
    // From the worker: shown at a later turn of the event loop.
    QMetaObject::invokeMethod(
        this,
        [this] { QTimer::singleShot(REPORT_FLUSH_INTERVAL_MS, this, [this] { flow_.ShowReports(); }); },
        Qt::QueuedConnection);
}

void CQuorvelDlg::PostCommandDone() {
    // Queued behind every report the job posted.
    QMetaObject::invokeMethod(this, [this] { flow_.FinishCommand(); }, Qt::QueuedConnection);
}

bool CQuorvelDlg::OnWindowThread() const { return QThread::currentThread() == thread(); }

void CQuorvelDlg::AppendLog(const wchar_t* text) {
    QString lines = text ? QString::fromWCharArray(text) : QString();
    // Lines come with "\r\n": the pane's line separator is the line feed.
    lines.remove(QLatin1Char('\r'));
    if (!lines.isEmpty()) {
        QTextCursor end(logPane_->document());
        end.movePosition(QTextCursor::End);
        end.insertText(lines);
    }
    UpdateData(false);
    QScrollBar* bar = logPane_->verticalScrollBar();
    bar->setValue(bar->maximum());
}

QString CQuorvelDlg::LogText() const { return logPane_->toPlainText(); }

void CQuorvelDlg::SetProgress(int position) {
    // QProgressBar ignores values outside its range; the Windows bar holds them at the end.
    progressBar_->setValue(std::clamp(position, progressBar_->minimum(), progressBar_->maximum()));
}

void CQuorvelDlg::LogSink(void* context, const wchar_t* text) {
    if (auto* window = static_cast<CQuorvelDlg*>(context)) window->flow_.Log(text);
}

void CQuorvelDlg::ProgressSink(void* context, unsigned percent) {
    if (auto* window = static_cast<CQuorvelDlg*>(context)) window->flow_.Progress(percent);
}

qintptr CQuorvelDlg::OnSetProgressMessage(quintptr, qintptr lParam) {
    const qintptr held = std::clamp<qintptr>(lParam, std::numeric_limits<int>::min(),
                                             std::numeric_limits<int>::max());
    SetProgress(static_cast<int>(held));
    return 0;
}

bool CQuorvelDlg::event(QEvent* event) {
    if (event->type() == WindowMessageEvent::TypeOf(WM_SET_PROGRESS)) {
        auto* message = static_cast<WindowMessageEvent*>(event);
        message->result = OnSetProgressMessage(message->wParam, message->lParam);
        return true;
    }
    return QDialog::event(event);
}

void CQuorvelDlg::keyPressEvent(QKeyEvent* event) {
    if (event->matches(QKeySequence::HelpContents)) {
        prompts_.ShowAbout(this, AboutCaption(), AboutText());
        return;
    }
    const bool enter = event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter;
    const bool plain = event->modifiers() == Qt::NoModifier ||
                       (event->modifiers() == Qt::KeypadModifier && event->key() == Qt::Key_Enter);
    if (enter && plain) {
        // Enter presses the push button that has the focus; anywhere else it is OK.
        if (auto* button = qobject_cast<QPushButton*>(focusWidget())) {
            if (button->isEnabled()) button->click();
        } else {
            accept();
        }
        return;
    }
    QDialog::keyPressEvent(event);
}

void CQuorvelDlg::accept() {
    if (!flow_.MayAccept()) return;
    UpdateData(true);
    QDialog::accept();
}

void CQuorvelDlg::reject() {
    if (flow_.MayClose()) QDialog::reject();
}
