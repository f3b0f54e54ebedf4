#include "ui/Quorvant_Unit1.h"

#include <QApplication>
#include <QCloseEvent>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QLayout>
#include <QProxyStyle>
#include <QStyleOptionComplex>
#include <QUrl>
#include <filesystem>
#include <new>

#include "convert/convert_samples.h"
#include "jobs/file_conversion.h"
#include "jobs/target_format.h"
#include "platform/app_title.h"
#include "platform/path_text.h"
#include "platform/platform_messages.h"
#include "ui/Quorvant_Unit2.h"
#include "ui/file_drops.h"
#include "ui/window_font.h"
#include "ui/window_placement.h"
#include "ui_Quorvant_Unit1.h"
#include "io/atomic_file.h"
#include "io/path_parts.h"
#include "wave/wave_loader.h"
#include "wave/wave_texts.h"

namespace quorvant {

namespace {

constexpr int kClientWidth = 322;
constexpr int kClientHeight = 224;
constexpr const char* kErrorText = "Error.";

// The selectors were laid out for a slim frame and arrow: the widget style
// keeps 2 px of frame and a 19 px arrow section beside the text, which cuts
// "32(float)" in the 65 px box. Here the text starts after a 1 px frame and
// runs up to a narrower arrow section that still holds the whole arrow.
class SelectorStyle : public QProxyStyle {
public:
    static constexpr int kFrame = 1;
    static constexpr int kArrowWidth = 11;

    QRect subControlRect(ComplexControl control, const QStyleOptionComplex* option, SubControl sub,
                         const QWidget* widget) const override
    {
        if (control != CC_ComboBox || (sub != SC_ComboBoxEditField && sub != SC_ComboBoxArrow))
            return QProxyStyle::subControlRect(control, option, sub, widget);
        const QRect& box = option->rect;
        const QRect arrow(box.right() - kArrowWidth + 1, box.top(), kArrowWidth, box.height());
        const QRect field(box.left() + kFrame, box.top() + kFrame, box.width() - kFrame - kArrowWidth,
                          box.height() - 2 * kFrame);
        return visualRect(option->direction, box, sub == SC_ComboBoxArrow ? arrow : field);
    }
};

template <std::size_t N>
void Fill(QComboBox* box, const std::array<const char*, N>& choices, int selected)
{
    for (const char* choice : choices)
        box->addItem(QString::fromLatin1(choice));
    box->setCurrentIndex(selected);
}

}  // namespace

TForm1::TForm1(Platform& platform, QWidget* parent)
    : QMainWindow(parent), ui_(std::make_unique<Ui::TForm1>()), platform_(platform)
{
    ui_->setupUi(this);
    setFont(WindowFont());
    // The separator between "Convert" and "Exit" keeps its designed name.
    for (QAction* action : ui_->File1->actions())
        if (action->isSeparator())
            action->setObjectName(QStringLiteral("N1"));

    // A single-line border: no maximise box, no resizing.
    setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                   Qt::WindowMinimizeButtonHint | Qt::WindowCloseButtonHint | Qt::MSWindowsFixedSizeDialogHint);
    ui_->centralwidget->setFixedSize(kClientWidth, kClientHeight);
    layout()->setSizeConstraint(QLayout::SetFixedSize);
    layout()->activate();

    for (QLabel* label : {ui_->Label1, ui_->Label2, ui_->Label3, ui_->Label4})
        label->adjustSize();

    auto* selectorStyle = new SelectorStyle;
    selectorStyle->setParent(this);
    for (QComboBox* box : {ui_->ComboBox1, ui_->ComboBox2, ui_->ComboBox3})
        box->setStyle(selectorStyle);
    Fill(ui_->ComboBox1, BitChoices, kDefaultBitIndex);
    Fill(ui_->ComboBox2, RateChoices, kDefaultRateIndex);
    Fill(ui_->ComboBox3, ChannelChoices, kDefaultChannelIndex);

    setAcceptDrops(true);

    connect(ui_->Button1, &QPushButton::clicked, this, &TForm1::Button1Click);
    connect(ui_->OpenO1, &QAction::triggered, this, &TForm1::Button1Click);
    connect(ui_->Button2, &QPushButton::clicked, this, &TForm1::Button2Click);
    connect(ui_->ConvertC1, &QAction::triggered, this, &TForm1::Button2Click);
    connect(ui_->Button3, &QPushButton::clicked, this, &TForm1::Button3Click);
    connect(ui_->VersionInfo1, &QAction::triggered, this, &TForm1::VersionInfo1Click);
    connect(ui_->ExitX1, &QAction::triggered, this, &TForm1::ExitX1Click);
}

TForm1::~TForm1() = default;

WAVEFORMATEX TForm1::selectedTargetFormat() const
{
    return BuildTargetFormat(ui_->ComboBox1->currentIndex(), ui_->ComboBox2->currentText().toStdString(),
                             ui_->ComboBox3->currentText().toStdString());
}

bool TForm1::opensFolderAfterConversion() const { return ui_->CheckBox1->isChecked(); }

void TForm1::setCaption(const QString& caption)
{
    // Qt reads "[*]" in a title as the modified marker; doubled, it stays literal.
    QString escaped = caption;
    setWindowTitle(escaped.replace(QStringLiteral("[*]"), QStringLiteral("[*][*]")));
}

void TForm1::showFileCaption() { setCaption(PathDisplay(FileNamePart(CurrentFilePath))); }

void TForm1::setInfoLine(const QString& text)
{
    // The label grows (or shrinks) with its text, so the line is never clipped.
    ui_->Label4->setText(text);
    ui_->Label4->adjustSize();
}

void TForm1::openWaveFile(const std::string& path)
{
    const QString previousCaption = windowTitle();
    PlatformMessages messages(platform_, [this] { setCaption(QStringLiteral("The file is opened...")); });
    if (!LoadWaveFile(path, records_, messages)) {
        setWindowTitle(previousCaption);
        return;
    }
    setInfoLine(QString::fromStdString(MainInfoLine(records_.SourceFormat, records_.SourceEncoding)));
    CurrentFilePath = path;
    platform_.noteLoadedFile(path);
    showFileCaption();
}

void TForm1::Button1Click()
{
    if (auto path = platform_.chooseOpenFile(this))
        openWaveFile(*path);
}

void TForm1::Button2Click()
{
    if (records_.Input.InputData.isNull())
        return;
    const auto chosen = platform_.chooseSaveFile(this);
    if (!chosen)
        return;
    // The new file replaces an existing one only once it is complete.
    auto output = AtomicFile::Create(*chosen);
    if (!output) {
        platform_.showPlainMessage(this, kErrorText);
        return;
    }
    setCaption(QStringLiteral("changing..."));
    // The conversion holds the event loop: the window is drawn once now, or
    // the area the save dialog covered stays stale until it ends.
    repaint();
    records_.TargetFormat = selectedTargetFormat();
    bool written = false;
    try {
        // Straight from the loaded block into the file: the result is never
        // held whole, and the loaded block stays for the next conversion.
        written = ConvertLoadedBlock(records_, records_.TargetFormat, *output);
    } catch (const ConversionError&) {
        platform_.showMessageBox(texts::kEngineFailure, MessageIcon::Error);
        output.reset();  // leaves no empty output behind
        platform_.exitProcess(1);
    } catch (const std::bad_alloc&) {
        // No memory for the conversion's buffers: the application's
        // exception display reports it and the tool goes on.
        showFileCaption();
        throw;
    }
    showFileCaption();
    if (!written) {
        platform_.showPlainMessage(this, kErrorText);
        return;
    }
    if (opensFolderAfterConversion())
        platform_.openFolder(FolderPart(*chosen));
}

void TForm1::Button3Click()
{
    if (form2_)
        form2_->exec();
}

void TForm1::VersionInfo1Click() { platform_.showPlainMessage(this, std::string(VersionText) + SecondVersionLine); }

void TForm1::ExitX1Click() { close(); }

void TForm1::WMDropFiles(const std::vector<std::string>& names)
{
    // Only the first name counts, and only an existing regular file: folders
    // and anything else are ignored without a message.
    if (names.empty())
        return;
    std::error_code error;
    if (std::filesystem::is_regular_file(std::filesystem::path(names.front()), error))
        openWaveFile(names.front());
}

void TForm1::dragEnterEvent(QDragEnterEvent* event)
{
    // Not while the batch window runs modally over this one.
    if (!QApplication::activeModalWidget())
        AcceptFileDrag(event);
}

void TForm1::dropEvent(QDropEvent* event)
{
    HandOnDroppedFiles(event, this, [this](const std::vector<std::string>& names) { WMDropFiles(names); });
}

void TForm1::FormClose()
{
    records_.Input.InputData.reset();
    records_.Work.WorkData.reset();
    setAcceptDrops(false);
    if (form2_)
        form2_->setAcceptDrops(false);
}

void TForm1::showEvent(QShowEvent* event)
{
    // Centred once, when the window first shows with its final size.
    if (!centred_) {
        centred_ = true;
        CentreOnScreen(*this);
    }
    QMainWindow::showEvent(event);
}

void TForm1::closeEvent(QCloseEvent* event)
{
    FormClose();
    QMainWindow::closeEvent(event);
}

}  // namespace quorvant
