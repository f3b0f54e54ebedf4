#include "platform/qt_platform.h"

#include <QApplication>
#include <QDesktopServices>
#include <QEventLoop>
#include <QFileDialog>
#include <QFileInfo>
#include <QMessageBox>
#include <QPointer>
#include <QUrl>
#include <cstdlib>

#include "platform/app_title.h"
#include "platform/path_text.h"

namespace quorvant {

namespace {

const QString kWaveOpenFilter = QStringLiteral("Wave files (*.wav)");
const QString kWaveSaveFilter = QStringLiteral("WAVE files (*.wav)");
const QString kFolderTitle = QStringLiteral("フォルダ選択");

QMessageBox::Icon BoxIcon(MessageIcon icon)
{
    switch (icon) {
    case MessageIcon::Information: return QMessageBox::Information;
    case MessageIcon::Error: return QMessageBox::Critical;
    case MessageIcon::Warning: break;
    }
    return QMessageBox::Warning;
}

// The folder the WAVE file dialogs start in: the one last chosen from or
// loaded in this process; until then Qt's default (the working directory).
QUrl& LastFolder()
{
    static QUrl folder;
    return folder;
}

QUrl FileUrl(const std::string& path)
{
    // From the bytes, so that a name that is not UTF-8 survives.
    return QUrl::fromEncoded("file://" + QByteArray::fromStdString(path).toPercentEncoding("/"), QUrl::StrictMode);
}

void RememberFolderOf(const QUrl& file)
{
    if (file.isLocalFile())
        LastFolder() = file.adjusted(QUrl::RemoveFilename);
}

// Runs a file dialog: the chosen names as path bytes, none when cancelled.
// A choice without a file-system path (a desktop's virtual folder) is dropped.
std::vector<std::string> RunFileDialog(QFileDialog& dialog)
{
    std::vector<std::string> chosen;
    if (dialog.exec() != QDialog::Accepted)
        return chosen;
    for (const QUrl& url : dialog.selectedUrls())
        if (auto path = LocalPathBytes(url))
            chosen.push_back(std::move(*path));
    return chosen;
}

std::optional<std::string> First(const std::vector<std::string>& names)
{
    if (names.empty())
        return std::nullopt;
    return names.front();
}

}  // namespace

void QtPlatform::showMessageBox(const std::string& text, MessageIcon icon)
{
    // Owner-less and not modal: the tool's windows stay usable while the box
    // waits in its own event loop, as the caller expects. While a modal window
    // runs (the batch window), Qt gives no input to a non-modal box: then the
    // box belongs to that window, stays above it and is modal itself, so it can
    // be answered and the caller (a run, a drop) goes on afterwards.
    QWidget* const modalOwner = QApplication::activeModalWidget();
    QPointer<QMessageBox> box =
        new QMessageBox(BoxIcon(icon), AppTitle, PathDisplay(text), QMessageBox::Ok, modalOwner);
    box->setWindowModality(modalOwner ? Qt::ApplicationModal : Qt::NonModal);
    QEventLoop loop;
    QObject::connect(box, &QMessageBox::finished, &loop, &QEventLoop::quit);
    // The owner may go away with its box; the loop must not wait for it then.
    QObject::connect(box, &QObject::destroyed, &loop, &QEventLoop::quit);
    box->show();
    box->raise();
    box->activateWindow();
    loop.exec();
    delete box.data();
}

void QtPlatform::showPlainMessage(QWidget* owner, const std::string& text)
{
    QMessageBox box(QMessageBox::NoIcon, AppTitle, PathDisplay(text), QMessageBox::Ok, owner);
    box.exec();
}

bool QtPlatform::askYesNo(QWidget* owner, const std::string& text)
{
    QMessageBox box(QMessageBox::Warning, AppTitle, PathDisplay(text), QMessageBox::Yes | QMessageBox::No, owner);
    box.setWindowModality(Qt::ApplicationModal);
    return box.exec() != QMessageBox::No;
}

namespace {
// The three WAVE file dialogs differ only in mode and filter; "wav" is added
// to a name typed without extension.
std::vector<std::string> RunWaveDialog(QWidget* owner, QFileDialog::AcceptMode accept, QFileDialog::FileMode mode,
                                       const QString& filter)
{
    QFileDialog dialog(owner);
    dialog.setAcceptMode(accept);
    dialog.setFileMode(mode);
    dialog.setNameFilter(filter);
    dialog.setDefaultSuffix(QStringLiteral("wav"));
    // A folder removed meanwhile is not shown: Qt's default then.
    if (!LastFolder().isEmpty() && QFileInfo(LastFolder().toLocalFile()).isDir())
        dialog.setDirectoryUrl(LastFolder());
    auto chosen = RunFileDialog(dialog);
    if (!chosen.empty())
        RememberFolderOf(FileUrl(chosen.front()));
    return chosen;
}
}  // namespace

std::optional<std::string> QtPlatform::chooseOpenFile(QWidget* owner)
{
    // Any name is accepted: a typed name of a missing file reaches the
    // loader, which reports it.
    return First(RunWaveDialog(owner, QFileDialog::AcceptOpen, QFileDialog::AnyFile, kWaveOpenFilter));
}

std::vector<std::string> QtPlatform::chooseOpenFiles(QWidget* owner)
{
    return RunWaveDialog(owner, QFileDialog::AcceptOpen, QFileDialog::ExistingFiles, kWaveOpenFilter);
}

std::optional<std::string> QtPlatform::chooseSaveFile(QWidget* owner)
{
    // Qt asks before replacing an existing file unless told otherwise.
    return First(RunWaveDialog(owner, QFileDialog::AcceptSave, QFileDialog::AnyFile, kWaveSaveFilter));
}

std::optional<std::string> QtPlatform::chooseFolder(QWidget* owner)
{
    // Output folders are remembered apart from the files' folder: a second
    // run usually goes where the first went; the first starts where the files are.
    static QUrl lastOutput;
    QFileDialog dialog(owner, kFolderTitle);
    dialog.setFileMode(QFileDialog::Directory);
    dialog.setOption(QFileDialog::ShowDirsOnly);
    for (const QUrl& start : {lastOutput, LastFolder()}) {
        if (!start.isEmpty() && QFileInfo(start.toLocalFile()).isDir()) {
            dialog.setDirectoryUrl(start);
            break;
        }
    }
    auto chosen = First(RunFileDialog(dialog));
    if (chosen)
        lastOutput = FileUrl(*chosen);
    return chosen;
}

void QtPlatform::noteLoadedFile(const std::string& path)
{
    if (!path.empty() && path.front() == '/')
        RememberFolderOf(FileUrl(path));
}

void QtPlatform::openFolder(const std::string& folder) { QDesktopServices::openUrl(FileUrl(folder)); }

void QtPlatform::exitProcess(int status) { std::exit(status); }

}  // namespace quorvant
