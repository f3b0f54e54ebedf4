#include "ui/Quorvant_Unit2.h"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QKeyEvent>
#include <QMenu>
#include <QMouseEvent>
#include <QScrollBar>
#include <QTimer>
#include <QWindow>
#include <QUrl>
#include <algorithm>
#include <array>
#include <cstdlib>
#include <filesystem>
#include <new>
#include <system_error>

#include "jobs/batch_step.h"
#include "convert/convert_samples.h"
#include "platform/path_text.h"
#include "ui/batch_cell_painter.h"
#include "ui/batch_grid_model.h"
#include "ui/file_drops.h"
#include "ui/window_font.h"
#include "ui/window_placement.h"
#include "ui_Quorvant_Unit2.h"
#include "wave/wave_loader.h"

namespace quorvant {

namespace {

constexpr std::array<const char*, BatchGridModel::kColumns> ColumnTitles = {"No.", "File Path", "File Name",
                                                                            "File Info.", "Run"};
constexpr int kEmptyGridRows = 10;  // the title row and nine blank rows
constexpr int kRunColumn = 4;
// Cell sizes without the 1-pixel grid line, which Qt counts into the section.
constexpr int kColumnWidth = 100;
constexpr int kRowHeight = 14;

// The designed size is the window's outer size, frame included. Until the
// window manager has framed the window, the client area is what a 4-pixel
// sizing border and a 19-pixel caption would leave of it (650 x 420).
constexpr QSize kOuterSize(658, 447);
constexpr int kFrameChecks = 40;  // every 25 ms: a window manager frames a new window well within a second

constexpr const char* kClearQuestion = "The file is added. Do you clear?";
constexpr const char* kCancelQuestion = "It is processing it. Do you cancel it?";

std::unique_ptr<Ui::TForm2> BuildLayout(QDialog* form)
{
    auto layout = std::make_unique<Ui::TForm2>();
    layout->setupUi(form);
    return layout;
}

}  // namespace

TForm2::TForm2(Platform& platform, const TargetSelectors& selectors, QWidget* parent)
    : QDialog(parent), ui_(BuildLayout(this)), platform_(platform), selectors_(selectors), messages_(platform),
      grid_(new BatchGridModel(this)), progress_(*ui_->ProgressBar1)
{
    setWindowFlags(Qt::Dialog | Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint);
    setFont(WindowFont());
    setAcceptDrops(true);
    setWindowTitle(QStringLiteral("Quorvant"));

    QTableView* view = ui_->StringGrid1;
    auto* titles = new BatchTitleHeader(view);
    view->setHorizontalHeader(titles);
    view->setModel(grid_);
    view->setItemDelegate(new BatchCellDelegate(view));
    titles->setSectionResizeMode(QHeaderView::Interactive);
    titles->setMinimumSectionSize(1);
    titles->setDefaultSectionSize(kColumnWidth + 1);
    titles->setFixedHeight(kRowHeight + 1);
    titles->setHighlightSections(false);
    titles->setSectionsClickable(false);  // a title click selects nothing
    view->verticalHeader()->setMinimumSectionSize(1);
    view->verticalHeader()->setDefaultSectionSize(kRowHeight + 1);
    view->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    // Per pixel, so a cell can be scrolled to just right of the number column.
    view->setHorizontalScrollMode(QAbstractItemView::ScrollPerPixel);
    // Tab leaves the grid at once; the arrow keys move within it.
    view->setTabKeyNavigation(false);
    view->installEventFilter(this);
    view->viewport()->installEventFilter(this);
    buildNumberColumn();

    auto* popup = new QMenu(this);
    popup->setObjectName(QStringLiteral("PopupMenu1"));
    popup->addAction(ui_->Delete1);
    connect(ui_->Delete1, &QAction::triggered, this, &TForm2::Delete1Click);
    connect(view, &QWidget::customContextMenuRequested, popup,
            [popup, view](const QPoint& at) { popup->popup(view->viewport()->mapToGlobal(at)); });

    connect(ui_->Button1, &QPushButton::clicked, this, &TForm2::Button1Click);
    connect(ui_->Button2, &QPushButton::clicked, this, &TForm2::Button2Click);
    connect(ui_->Button3, &QPushButton::clicked, this, &TForm2::Button3Click);
    connect(ui_->Button4, &QPushButton::clicked, this, &TForm2::Button4Click);
    // The grid's click: the current cell changed, or a cell was clicked again.
    connect(view->selectionModel(), &QItemSelectionModel::currentChanged, this, [this] {
        keepCurrentClearOfNumbers();
        if (!adjustingGrid_)
            StringGrid1Click();
    });
    connect(view, &QAbstractItemView::clicked, this, [this, view](const QModelIndex& clicked) {
        if (clicked == view->currentIndex())
            StringGrid1Click();
    });

    setTabOrder(view, ui_->Button1);
    setTabOrder(ui_->Button1, ui_->Button2);
    setTabOrder(ui_->Button2, ui_->Button3);
    setTabOrder(ui_->Button3, ui_->Button4);

    ui_->Button4->hide();
    ui_->ProgressBar1->hide();

    for (int c = 0; c < BatchGridModel::kColumns; ++c)
        setCell(c, 0, ColumnTitles[std::size_t(c)]);
    setRowCount(kEmptyGridRows);
    // The constructor's records hold no blocks (no data, size 0).
}

TForm2::~TForm2() = default;

// The number column stays at the left edge while the others scroll: a second
// view of the same list, showing that column alone, lies over the grid's left
// side. It takes neither the focus nor a selection; its rows follow the grid's.
void TForm2::buildNumberColumn()
{
    QTableView* view = ui_->StringGrid1;
    numbers_ = new QTableView(view);
    numbers_->setObjectName(QStringLiteral("StringGrid1Numbers"));
    auto* titles = new BatchTitleHeader(numbers_);
    numbers_->setHorizontalHeader(titles);
    numbers_->setModel(grid_);
    numbers_->setItemDelegate(new BatchCellDelegate(numbers_));
    numbers_->setFocusPolicy(Qt::NoFocus);
    numbers_->setSelectionMode(QAbstractItemView::NoSelection);
    numbers_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    numbers_->setFrameShape(QFrame::NoFrame);
    numbers_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    numbers_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    numbers_->setWordWrap(false);
    numbers_->setShowGrid(view->showGrid());
    numbers_->setContextMenuPolicy(Qt::NoContextMenu);
    titles->setSectionResizeMode(QHeaderView::Interactive);
    titles->setMinimumSectionSize(1);
    titles->setDefaultSectionSize(kColumnWidth + 1);
    titles->setFixedHeight(kRowHeight + 1);
    titles->setHighlightSections(false);
    titles->setSectionsClickable(false);
    numbers_->verticalHeader()->hide();
    numbers_->verticalHeader()->setMinimumSectionSize(1);
    numbers_->verticalHeader()->setDefaultSectionSize(kRowHeight + 1);
    numbers_->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    for (int c = 1; c < BatchGridModel::kColumns; ++c)
        numbers_->setColumnHidden(c, true);

    connect(view->verticalScrollBar(), &QScrollBar::valueChanged, numbers_->verticalScrollBar(), &QScrollBar::setValue);
    connect(numbers_->verticalScrollBar(), &QScrollBar::valueChanged, view->verticalScrollBar(), &QScrollBar::setValue);
    // Either title row may widen the column; the other follows.
    connect(view->horizontalHeader(), &QHeaderView::sectionResized, this, [this](int column, int, int size) {
        if (column == 0 && numbers_->columnWidth(0) != size)
            numbers_->setColumnWidth(0, size);
        placeNumberColumn();
    });
    connect(titles, &QHeaderView::sectionResized, this, [this](int column, int, int size) {
        if (column == 0 && ui_->StringGrid1->columnWidth(0) != size)
            ui_->StringGrid1->setColumnWidth(0, size);
    });
    placeNumberColumn();
}

void TForm2::placeNumberColumn()
{
    if (numbers_ == nullptr)
        return;  // resizes while the window is being built
    QTableView* view = ui_->StringGrid1;
    const int edge = view->frameWidth();
    numbers_->setGeometry(edge, edge, view->columnWidth(0),
                          view->horizontalHeader()->height() + view->viewport()->height());
    numbers_->verticalScrollBar()->setValue(view->verticalScrollBar()->value());
}

// A cell moved to from the keyboard or by a click is scrolled out from under
// the number column, which would otherwise hide it.
void TForm2::keepCurrentClearOfNumbers()
{
    QTableView* view = ui_->StringGrid1;
    const QModelIndex current = view->currentIndex();
    if (!current.isValid() || current.column() == 0)
        return;
    const int hidden = view->columnWidth(0) - view->visualRect(current).left();
    if (hidden > 0)
        view->horizontalScrollBar()->setValue(view->horizontalScrollBar()->value() - hidden);
}

const std::string& TForm2::cell(int column, int row) const { return grid_->cell(column, row); }

int TForm2::rowCount() const { return grid_->gridRowCount(); }

void TForm2::setCell(int column, int row, const std::string& text) { grid_->setCell(column, row, text); }

TForm2::GridCell TForm2::currentCell() const
{
    const QModelIndex current = ui_->StringGrid1->currentIndex();
    if (!current.isValid())
        return {};
    return {current.column(), BatchGridModel::gridRow(current.row())};
}

void TForm2::setRowCount(int count)
{
    const GridCell before = currentCell();
    adjustingGrid_ = true;
    grid_->setGridRowCount(count);
    // Like the desktop grid, there is always a current cell below the titles:
    // the same one, or the last row when its own row went away.
    if (grid_->rowCount() > 0) {
        const int row = std::clamp(before.row, 1, grid_->gridRowCount() - 1);
        const int column = std::max(before.column, 1);
        const QModelIndex wanted = grid_->index(BatchGridModel::modelRow(row), column);
        if (ui_->StringGrid1->currentIndex() != wanted)
            ui_->StringGrid1->selectionModel()->setCurrentIndex(wanted, QItemSelectionModel::ClearAndSelect);
    }
    adjustingGrid_ = false;
}

void TForm2::setLabel(const std::string& text)
{
    ui_->Label1->setText(PathDisplay(text));
    ui_->Label1->adjustSize();
}

void TForm2::AddFileToList(const std::string& path)
{
    const std::optional<ListedFile> listed = quorvant::AddFileToList(path, messages_);
    if (!listed)
        return;
    ++ListRowCount;
    setRowCount(int(ListRowCount));
    const int r = int(ListRowCount) - 1;
    setCell(0, r, std::to_string(r));
    setCell(1, r, listed->folder);
    setCell(2, r, listed->name);
    setCell(3, r, listed->info);
}

void TForm2::WMDropFiles(const std::vector<std::string>& names)
{
    const std::size_t count = std::min(names.size(), kMaxDroppedNames);
    for (std::size_t i = 0; i < count; ++i) {
        std::error_code ignored;
        if (std::filesystem::is_directory(names[i], ignored))
            continue;
        AddFileToList(names[i]);
    }
}

void TForm2::Button1Click()
{
    for (const std::string& path : platform_.chooseOpenFiles(this))
        AddFileToList(path);
}

void TForm2::StringGrid1Click()
{
    const GridCell current = currentCell();
    if (current.row <= 0 || current.column <= 0)
        return;
    const std::string& text = cell(current.column, current.row);
    if (text.empty())
        return;
    setLabel("No." + std::to_string(current.row) + " : " + text);
}

void TForm2::StringGrid1DblClick()
{
    const GridCell current = currentCell();
    if (current.column != 1)
        return;
    const std::string& folder = cell(1, current.row);
    if (folder.empty())
        return;
    platform_.openFolder(folder);
}

void TForm2::StringGrid1KeyPress(char key)
{
    if (key == '\r')
        StringGrid1DblClick();
}

void TForm2::Delete1Click()
{
    if (ListRowCount == 1)
        return;
    int r = currentCell().row;
    if (r < 1)
        return;
    // Only the current row goes, whatever range is selected; the rows below
    // move up with their results.
    for (; uint32_t(r) < ListRowCount; ++r)
        for (int c = 0; c < BatchGridModel::kColumns; ++c)
            setCell(c, r, cell(c, r + 1));
    --ListRowCount;
    setRowCount(int(ListRowCount));
    for (int n = 1; uint32_t(n) < ListRowCount; ++n)
        setCell(0, n, std::to_string(n));
    StringGrid1Click();
    if (ListRowCount == 1)
        setLabel("");
}

void TForm2::Button2Click()
{
    if (ListRowCount == 1)
        return;
    if (!platform_.askYesNo(this, kClearQuestion))
        return;
    for (int r = 1; uint32_t(r) < ListRowCount; ++r)
        for (int c = 0; c < BatchGridModel::kColumns; ++c)
            setCell(c, r, "");
    ListRowCount = 1;
    setRowCount(kEmptyGridRows);
    setLabel("----");
    progress_.setMax(ListRowCount - 1);
    progress_.setPosition(0);
}

void TForm2::Button3Click()
{
    if (ListRowCount == 1)
        return;
    // A choice without a file-system path would send every file to the
    // root folder: it ends the command like a cancelled dialog.
    const std::optional<std::string> chosen = platform_.chooseFolder(this);
    if (!chosen || chosen->empty())
        return;
    const std::string& OutputFolder = *chosen;

    for (int r = 1; uint32_t(r) < ListRowCount; ++r)
        setCell(kRunColumn, r, "");
    CancelRequested = false;
    ui_->Button4->show();
    progress_.setMax(ListRowCount - 1);
    progress_.setPosition(0);
    ui_->ProgressBar1->show();

    // Each run has its own record of the outputs it wrote; a second run
    // started between two files of this one gets its own.
    BatchRun run(OutputFolder);
    // The bound is read again before every pass: files added meanwhile are
    // converted too, rows deleted meanwhile shorten the run.
    for (uint32_t i = 1; i < ListRowCount; ++i) {
        QCoreApplication::processEvents();
        if (CancelRequested) {
            ui_->Button4->hide();
            ui_->ProgressBar1->hide();
            break;
        }
        const int row = int(i);
        const std::string folder = cell(1, row);
        const std::string name = cell(2, row);
        const LaterInputs laterInputs = [&] {
            std::vector<std::string> paths;
            for (uint32_t later = i + 1; later < ListRowCount; ++later)
                paths.push_back(cell(1, int(later)) + cell(2, int(later)));
            return paths;
        };
        const RowOutcome outcome = [&] {
            try {
                return run.convertRow(folder, name, selectors_.selectedTargetFormat(), records_, messages_,
                                      laterInputs);
            } catch (const ConversionError&) {
            } catch (const std::bad_alloc&) {
            }
            engineFailed(folder + name);
        }();
        setCell(kRunColumn, row, RowResultText(outcome));
        if (AdvancesProgress(outcome))
            progress_.setPosition(i);
    }

    ui_->Button4->hide();
    ui_->ProgressBar1->hide();
    if (selectors_.opensFolderAfterConversion())
        platform_.openFolder(OutputFolder);
    records_.Input.InputData.reset();
    records_.Work.WorkData.reset();
}

void TForm2::engineFailed(const std::string& path)
{
    platform_.showMessageBox(std::string(texts::kEngineFailure) + "\n[" + path + "]", MessageIcon::Error);
    platform_.exitProcess(1);
    std::abort();  // not reached: the compiler does not carry [[noreturn]] through a virtual call
}

void TForm2::Button4Click()
{
    if (ui_->Button4->isHidden())
        return;  // no run is going
    if (platform_.askYesNo(this, kCancelQuestion))
        CancelRequested = true;
}

void TForm2::FormClose() {}

void TForm2::closeEvent(QCloseEvent* event)
{
    FormClose();
    QDialog::closeEvent(event);  // hides; the window and its list live on
}

bool TForm2::eventFilter(QObject* watched, QEvent* event)
{
    QTableView* view = ui_->StringGrid1;
    if (watched == view && event->type() == QEvent::KeyPress) {
        const auto* key = static_cast<QKeyEvent*>(event);
        if (key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter)
            StringGrid1KeyPress('\r');
        else if (key->text().size() == 1 && key->text().at(0).unicode() < 0x80)
            StringGrid1KeyPress(char(key->text().at(0).unicode()));
    } else if ((watched == view || watched == view->viewport()) && event->type() == QEvent::Resize) {
        placeNumberColumn();
    } else if (watched == view->viewport() && event->type() == QEvent::MouseButtonDblClick &&
               static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton) {
        StringGrid1DblClick();
    }
    return QDialog::eventFilter(watched, event);  // the grid still gets the key and the click
}

void TForm2::resizeEvent(QResizeEvent* event)
{
    QDialog::resizeEvent(event);
    ui_->Panel1->resize(width(), ui_->Panel1->height());  // the panel keeps to the top edge
}

void TForm2::showEvent(QShowEvent* event)
{
    QDialog::showEvent(event);
    if (placed_)
        return;
    placed_ = true;
    CentreOnScreen(*this);
    fitOuterSize();
}

void TForm2::fitOuterSize()
{
    const QMargins frame = windowHandle() ? windowHandle()->frameMargins() : QMargins();
    if (frame.isNull()) {
        if (++frameChecks_ < kFrameChecks)
            QTimer::singleShot(25, this, &TForm2::fitOuterSize);
        return;  // no frame (none drawn, or no window manager): the designed client area stays
    }
    resize(kOuterSize.shrunkBy(frame));
    CentreOnScreen(*this);
}

void TForm2::dragEnterEvent(QDragEnterEvent* event) { AcceptFileDrag(event); }

void TForm2::dragMoveEvent(QDragMoveEvent* event) { AcceptFileDrag(event); }

void TForm2::dropEvent(QDropEvent* event)
{
    // A loader's box must not wait inside the desktop's drag, which the
    // window system may have ended by then.
    HandOnDroppedFiles(event, this, [this](const std::vector<std::string>& names) { WMDropFiles(names); });
}

}  // namespace quorvant
