#include "platform/controls/FileControls.h"

#include <fcntl.h>
#include <unistd.h>

#include <QAccessible>
#include <QAccessibleWidget>
#include <QApplication>
#include <QFile>
#include <QKeyEvent>
#include <QPointer>
#include <QStyle>
#include <QStyledItemDelegate>
#include <QWindow>
#include <cerrno>
#include <memory>

#include "platform/controls/Application.h"
#include "platform/system/DirectoryListing.h"
#include "platform/system/Exception.h"

namespace tessaro::controls {
namespace {

constexpr int kLevelRole = Qt::UserRole + 1;

// Lines of a fixed height, indented by their level.
class LineDelegate : public QStyledItemDelegate {
  public:
    LineDelegate(QObject* parent, int height, int indent)
        : QStyledItemDelegate(parent), height_(height), indent_(indent) {}

    void paint(QPainter* painter, const QStyleOptionViewItem& option,
               const QModelIndex& index) const override {
        QStyleOptionViewItem indented = option;
        indented.rect.adjust(indent_ * index.data(kLevelRole).toInt(), 0, 0, 0);
        QStyledItemDelegate::paint(painter, indented, index);
    }
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override {
        return {QStyledItemDelegate::sizeHint(option, index).width(), height_};
    }

  private:
    int height_;
    int indent_;
};

QString DisplayName(const std::filesystem::path& name) {
    return QFile::decodeName(QByteArray::fromStdString(name.string()));
}

// An absolute, normalised directory without a trailing "/" (but for the root itself).
std::filesystem::path AbsoluteDirectory(const std::filesystem::path& directory) {
    std::string text = std::filesystem::absolute(directory).lexically_normal().string();
    while (text.size() > 1 && text.back() == '/')
        text.pop_back();
    return text;
}

QIcon DriveIcon(TDriveType type) {
    QStyle* style = QApplication::style();
    switch (type) {
        case TDriveType::dtRemovable:
            return style->standardIcon(QStyle::SP_DriveFDIcon);
        case TDriveType::dtNetwork:
            return style->standardIcon(QStyle::SP_DriveNetIcon);
        case TDriveType::dtCDROM:
            return style->standardIcon(QStyle::SP_DriveCDIcon);
        default:
            return style->standardIcon(QStyle::SP_DriveHDIcon);
    }
}

// The drive and type boxes as assistive tools see them: their own name ("Dateityp"), the entry
// shown as their text (Qt's AT-SPI bridge passes a text on, but not the value), and an action
// that opens the list. Qt's own interface for combo boxes reports the shown entry as the name
// on Linux and expects a label beside the box to name it; these boxes have no label.
class NamedComboBoxAccessibility : public QAccessibleWidget, public QAccessibleTextInterface {
  public:
    explicit NamedComboBoxAccessibility(QComboBox* box)
        : QAccessibleWidget(box, QAccessible::ComboBox) {}

    void* interface_cast(QAccessible::InterfaceType t) override {
        if (t == QAccessible::TextInterface)
            return static_cast<QAccessibleTextInterface*>(this);
        return QAccessibleWidget::interface_cast(t);
    }
    QString text(QAccessible::Text t) const override {
        if (t == QAccessible::Value)
            return Box()->currentText();
        return QAccessibleWidget::text(t);
    }
    QStringList actionNames() const override {
        return QStringList{showMenuAction()} + QAccessibleWidget::actionNames();
    }
    void doAction(const QString& action) override {
        // Assistive tools reach the box past the event queue; during a batch nothing acts.
        if (TInputBlock::Active())
            return;
        if (action == showMenuAction())
            Box()->showPopup();
        else
            QAccessibleWidget::doAction(action);
    }

    // The read-only text: the entry shown.
    QString text(int startOffset, int endOffset) const override {
        return Shown().mid(startOffset, endOffset - startOffset);
    }
    int characterCount() const override { return static_cast<int>(Shown().size()); }
    int cursorPosition() const override { return 0; }
    void setCursorPosition(int /*position*/) override {}
    int selectionCount() const override { return 0; }
    void selection(int /*selectionIndex*/, int* startOffset, int* endOffset) const override {
        *startOffset = *endOffset = 0;
    }
    void addSelection(int /*startOffset*/, int /*endOffset*/) override {}
    void removeSelection(int /*selectionIndex*/) override {}
    void setSelection(int /*selectionIndex*/, int /*startOffset*/, int /*endOffset*/) override {}
    QRect characterRect(int /*offset*/) const override { return rect(); }
    int offsetAtPoint(const QPoint& /*point*/) const override { return 0; }
    void scrollToSubstring(int /*startIndex*/, int /*endIndex*/) override {}
    QString attributes(int offset, int* startOffset, int* endOffset) const override {
        *startOffset = 0;
        *endOffset = offset < characterCount() ? characterCount() : offset;
        return {};
    }

  private:
    QComboBox* Box() const { return static_cast<QComboBox*>(widget()); }
    QString Shown() const { return Box()->currentText(); }
};

// One line of the directory box as assistive tools see it: a tree item whose depth in the tree
// is its level (the root, each path component below the one before, the subdirectories below
// the current directory), the current directory marked active and described as such, and
// opening the line as its action. It reads the box live, so it stays right as the box changes.
class DirectoryLineAccessibility : public QAccessibleInterface, public QAccessibleActionInterface {
  public:
    DirectoryLineAccessibility(TDirectoryListBox* box, int row) : box_(box), row_(row) {}

    bool isValid() const override { return box_ && row_ < box_->count(); }
    QObject* object() const override { return nullptr; }
    QWindow* window() const override {
        return box_ && box_->window() ? box_->window()->windowHandle() : nullptr;
    }
    QList<QPair<QAccessibleInterface*, QAccessible::Relation>> relations(
        QAccessible::Relation /*match*/) const override {
        return {};
    }
    QAccessibleInterface* focusChild() const override { return nullptr; }
    QAccessibleInterface* childAt(int /*x*/, int /*y*/) const override { return nullptr; }
    QAccessibleInterface* parent() const override;
    QAccessibleInterface* child(int index) const override;
    int childCount() const override { return static_cast<int>(ChildRows().size()); }
    int indexOfChild(const QAccessibleInterface* child) const override;
    QString text(QAccessible::Text t) const override {
        if (!isValid())
            return {};
        if (t == QAccessible::Name)
            return box_->item(row_)->text();
        if (t == QAccessible::Description && row_ == box_->DirectoryRow())
            return QString::fromUtf8("aktuelles Verzeichnis");
        return {};
    }
    void setText(QAccessible::Text /*t*/, const QString& /*text*/) override {}
    QRect rect() const override {
        if (!isValid())
            return {};
        const QRect line = box_->visualItemRect(box_->item(row_));
        return QRect(box_->viewport()->mapToGlobal(line.topLeft()), line.size());
    }
    QAccessible::Role role() const override { return QAccessible::TreeItem; }
    QAccessible::State state() const override {
        QAccessible::State state;
        if (!isValid())
            return state;
        state.focusable = true;
        state.selectable = true;
        state.selected = row_ == box_->currentRow();
        state.focused = state.selected && box_->hasFocus();
        state.active = row_ == box_->DirectoryRow();
        state.expandable = true;
        state.expanded = row_ <= box_->DirectoryRow();
        state.collapsed = !state.expanded;
        state.invisible = !box_->isVisible();
        return state;
    }
    void* interface_cast(QAccessible::InterfaceType t) override {
        return t == QAccessible::ActionInterface ? static_cast<QAccessibleActionInterface*>(this)
                                                 : nullptr;
    }

    QStringList actionNames() const override { return {pressAction()}; }
    QString localizedActionName(const QString& action) const override {
        return action == pressAction() ? QString::fromUtf8("Öffnen")
                                       : QAccessibleActionInterface::localizedActionName(action);
    }
    QString localizedActionDescription(const QString& action) const override {
        return action == pressAction()
                   ? QString::fromUtf8("Öffnet das Verzeichnis")
                   : QAccessibleActionInterface::localizedActionDescription(action);
    }
    void doAction(const QString& action) override {
        // Opened from the event loop once the call has been answered, and only if no batch
        // has started in between.
        // Until then input stays blocked, so nothing the tool does next overtakes the opening.
        if (action == pressAction() && isValid() && !TInputBlock::Active()) {
            auto pending =
                std::make_shared<std::unique_ptr<TInputBlock>>(std::make_unique<TInputBlock>());
            QMetaObject::invokeMethod(
                box_.data(),
                [box = box_, row = row_, pending] {
                    pending->reset();
                    if (box && !TInputBlock::Active())
                        box->OpenLine(row);
                },
                Qt::QueuedConnection);
        }
    }
    QStringList keyBindingsForAction(const QString& /*action*/) const override { return {}; }

  private:
    std::vector<int> ChildRows() const {
        std::vector<int> rows;
        if (!isValid())
            return rows;
        const int directoryRow = box_->DirectoryRow();
        if (row_ < directoryRow)
            rows.push_back(row_ + 1);
        else if (row_ == directoryRow)
            for (int r = directoryRow + 1; r < box_->count(); ++r)
                rows.push_back(r);
        return rows;
    }

    QPointer<TDirectoryListBox> box_;
    int row_;
};

// The directory box as a tree of its lines. The line interfaces are made when first asked for
// and live as long as the box's own.
class DirectoryBoxAccessibility : public QAccessibleWidget {
  public:
    explicit DirectoryBoxAccessibility(TDirectoryListBox* box)
        : QAccessibleWidget(box, QAccessible::Tree) {}
    ~DirectoryBoxAccessibility() override {
        for (const QAccessible::Id id : lines_)
            QAccessible::deleteAccessibleInterface(id);
    }

    QAccessibleInterface* Line(int row) {
        if (row < 0 || row >= Box()->count())
            return nullptr;
        while (static_cast<int>(lines_.size()) <= row) {
            auto* line = new DirectoryLineAccessibility(Box(), static_cast<int>(lines_.size()));
            lines_.push_back(QAccessible::registerAccessibleInterface(line));
        }
        return QAccessible::accessibleInterface(lines_[static_cast<std::size_t>(row)]);
    }
    int childCount() const override { return Box()->count() > 0 ? 1 : 0; }
    QAccessibleInterface* child(int index) const override {
        return index == 0 ? const_cast<DirectoryBoxAccessibility*>(this)->Line(0) : nullptr;
    }
    int indexOfChild(const QAccessibleInterface* child) const override {
        return child && child == this->child(0) ? 0 : -1;
    }
    QAccessibleInterface* childAt(int /*x*/, int /*y*/) const override { return nullptr; }
    QAccessibleInterface* focusChild() const override {
        return Box()->hasFocus()
                   ? const_cast<DirectoryBoxAccessibility*>(this)->Line(Box()->currentRow())
                   : nullptr;
    }

  private:
    TDirectoryListBox* Box() const { return static_cast<TDirectoryListBox*>(widget()); }
    std::vector<QAccessible::Id> lines_;
};

DirectoryBoxAccessibility* BoxAccessibility(TDirectoryListBox* box) {
    return static_cast<DirectoryBoxAccessibility*>(QAccessible::queryAccessibleInterface(box));
}

QAccessibleInterface* DirectoryLineAccessibility::parent() const {
    if (!box_)
        return nullptr;
    DirectoryBoxAccessibility* boxInterface = BoxAccessibility(box_);
    if (row_ == 0)
        return boxInterface;
    return boxInterface->Line(row_ <= box_->DirectoryRow() ? row_ - 1 : box_->DirectoryRow());
}

QAccessibleInterface* DirectoryLineAccessibility::child(int index) const {
    const std::vector<int> rows = ChildRows();
    if (index < 0 || index >= static_cast<int>(rows.size()))
        return nullptr;
    return BoxAccessibility(box_)->Line(rows[static_cast<std::size_t>(index)]);
}

int DirectoryLineAccessibility::indexOfChild(const QAccessibleInterface* child) const {
    const std::vector<int> rows = ChildRows();
    for (std::size_t i = 0; i < rows.size(); ++i)
        if (BoxAccessibility(box_)->Line(rows[i]) == child)
            return static_cast<int>(i);
    return -1;
}

QAccessibleInterface* ComboBoxAccessibility(const QString& /*className*/, QObject* object) {
    if (dynamic_cast<TDriveComboBox*>(object) || dynamic_cast<TFilterComboBox*>(object))
        return new NamedComboBoxAccessibility(static_cast<QComboBox*>(object));
    return nullptr;
}

QAccessibleInterface* DirectoryBoxAccessibilityFactory(const QString& /*className*/,
                                                       QObject* object) {
    if (auto* box = dynamic_cast<TDirectoryListBox*>(object))
        return new DirectoryBoxAccessibility(box);
    return nullptr;
}

}  // namespace

TDirectoryListBox::TDirectoryListBox(QWidget* parent, int itemHeight,
                                     TSubdirectoryLister listSubdirectories)
    : QListWidget(parent), listSubdirectories_(std::move(listSubdirectories)) {
    InstallAccessibilityFactory(DirectoryBoxAccessibilityFactory);
    setItemDelegate(new LineDelegate(this, itemHeight, kIndent));
    setUniformItemSizes(true);
    setIconSize(QSize(itemHeight - 2, itemHeight - 2));
}

void TDirectoryListBox::SetDirectory(const std::filesystem::path& requested) {
    const std::filesystem::path directory = AbsoluteDirectory(requested);
    // Everything that can fail comes first, so a directory that cannot be entered leaves the
    // box and the file list as they were. The process's working directory stays where it is:
    // nothing reads it, and following the boxes would hold the file system shown busy, so a
    // stick could not be ejected while the window shows it. A directory counts as entered
    // when it can be read and searched, as entering it as the working directory required.
    const std::vector<std::filesystem::path> subdirectories = listSubdirectories_(directory);
    if (::faccessat(AT_FDCWD, directory.c_str(), X_OK, AT_EACCESS) != 0)
        throw EInOutError(SystemErrorCodeFromErrno(errno));

    directory_ = directory;
    clear();
    linePaths_.clear();
    QStyle* style = QApplication::style();
    const auto addLine = [&](const std::filesystem::path& path, const QString& text, int level,
                             QStyle::StandardPixmap icon) {
        auto* item = new QListWidgetItem(style->standardIcon(icon), text, this);
        item->setData(kLevelRole, level);
        linePaths_.push_back(path);
    };
    int level = 0;
    std::filesystem::path partial = "/";
    addLine(partial, "/", level,
            directory_ == "/" ? QStyle::SP_DirOpenIcon : QStyle::SP_DirClosedIcon);
    for (const auto& component : directory_.relative_path()) {
        partial /= component;
        addLine(partial, DisplayName(component), ++level,
                partial == directory_ ? QStyle::SP_DirOpenIcon : QStyle::SP_DirClosedIcon);
    }
    const int current = static_cast<int>(linePaths_.size()) - 1;
    directoryRow_ = current;
    for (const auto& name : subdirectories)
        addLine(directory_ / name, DisplayName(name), level + 1, QStyle::SP_DirClosedIcon);
    setCurrentRow(current);

    if (fileList_)
        fileList_->SetDirectory(directory_);
    if (OnChange)
        OnChange();
}

void TDirectoryListBox::OpenLine(int row) {
    if (row < 0 || row >= static_cast<int>(linePaths_.size()))
        return;
    const std::filesystem::path target = linePaths_[static_cast<std::size_t>(row)];
    TApplication::Instance().Guard([&] { SetDirectory(target); });
}

void TDirectoryListBox::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
        OpenLine(currentRow());
        return;
    }
    QListWidget::keyPressEvent(event);
}

void TDirectoryListBox::mouseDoubleClickEvent(QMouseEvent* event) {
    QListWidget::mouseDoubleClickEvent(event);
    OpenLine(currentRow());
}

TFileListBox::TFileListBox(QWidget* parent, int itemHeight, std::string mask)
    : QListWidget(parent), mask_(std::move(mask)) {
    setItemDelegate(new LineDelegate(this, itemHeight, 0));
    setUniformItemSizes(true);
    setSelectionMode(QAbstractItemView::ExtendedSelection);
}

void TFileListBox::SetDirectory(const std::filesystem::path& directory) {
    // Entering the folder shown already reads it again: it may have vanished and come back.
    directory_ = directory;
    Read();
}

void TFileListBox::SetMask(const std::string& mask) {
    if (mask == mask_)
        return;
    mask_ = mask;
    Read();
}

void TFileListBox::Read() {
    clear();
    names_.clear();
    if (directory_.empty())
        return;
    names_ = ListMatchingFiles(directory_, mask_);
    for (const auto& name : names_)
        addItem(DisplayName(name));
}

std::vector<std::filesystem::path> TFileListBox::SelectedNames() const {
    std::vector<std::filesystem::path> selected;
    for (std::size_t i = 0; i < names_.size(); ++i)
        if (item(static_cast<int>(i))->isSelected())
            selected.push_back(names_[i]);
    return selected;
}

TFilterComboBox::TFilterComboBox(QWidget* parent, const QString& filter) : QComboBox(parent) {
    InstallAccessibilityFactory(ComboBoxAccessibility);
    const QStringList parts = filter.split('|');
    for (int i = 0; i + 1 < parts.size(); i += 2) {
        addItem(parts[i]);
        masks_.push_back(parts[i + 1].toStdString());
    }
    connect(this, qOverload<int>(&QComboBox::activated), this, [this](int index) { Pick(index); });
}

std::string TFilterComboBox::Mask() const {
    const int index = currentIndex();
    return index >= 0 && index < static_cast<int>(masks_.size())
               ? masks_[static_cast<std::size_t>(index)]
               : std::string("*");
}

void TFilterComboBox::Pick(int index) {
    setCurrentIndex(index);
    // A list that cannot be read (its folder gone) is reported, and the change is signalled all
    // the same: the entry shown is the one picked, and the convert buttons must follow it.
    TApplication::Instance().Guard([this] {
        if (fileList_)
            fileList_->SetMask(Mask());
    });
    if (OnChange)
        TApplication::Instance().Guard(OnChange);
}

TDriveComboBox::TDriveComboBox(QWidget* parent,
                               std::shared_ptr<TCurrentDirectories> currentDirectories)
    : QComboBox(parent), currentDirectories_(std::move(currentDirectories)) {
    InstallAccessibilityFactory(ComboBoxAccessibility);
    for (const TDrive& drive : currentDirectories_->Drives())
        addItem(DriveIcon(drive.type), DisplayName(drive.text));
    connect(this, qOverload<int>(&QComboBox::activated), this, [this](int index) { Pick(index); });
}

void TDriveComboBox::SetDirList(TDirectoryListBox* dirList) {
    dirList_ = dirList;
    const auto previous = dirList_->OnChange;
    dirList_->OnChange = [this, previous] {
        ShowDriveOf(dirList_->Directory());
        currentDirectories_->Entered(dirList_->Directory());
        if (previous)
            previous();
    };
    if (!dirList_->Directory().empty())
        ShowDriveOf(dirList_->Directory());
}

void TDriveComboBox::ShowDriveOf(const std::filesystem::path& directory) {
    const std::vector<TDrive>& drives = currentDirectories_->Drives();
    if (!drives.empty())
        setCurrentIndex(static_cast<int>(DriveIndexOf(drives, directory)));
}

void TDriveComboBox::Pick(int index) {
    if (index < 0 || index >= count() || !dirList_)
        return;
    const std::filesystem::path target = currentDirectories_->Of(static_cast<std::size_t>(index));
    TApplication::Instance().Guard([&] { dirList_->SetDirectory(target); });
    // A drive that could not be entered shows the directory's drive again.
    ShowDriveOf(dirList_->Directory());
}

}  // namespace tessaro::controls
