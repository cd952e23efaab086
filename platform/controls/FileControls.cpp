#include "platform/controls/FileControls.h"

#include <fcntl.h>
#include <unistd.h>

#include <QApplication>
#include <QFile>
#include <QHelpEvent>
#include <QKeyEvent>
#include <QPainter>
#include <QStyle>
#include <QStyleOptionComboBox>
#include <QStyledItemDelegate>
#include <QToolTip>
#include <algorithm>
#include <cerrno>
#include <cmath>
#include <memory>
#include <string>
#include <unordered_map>

#include "platform/controls/Application.h"
#include "platform/controls/FileControlsAccessibility.h"
#include "platform/system/DirectoryListing.h"
#include "platform/system/Exception.h"

namespace tessaro::controls {
namespace {

constexpr int kLevelRole = Qt::UserRole + 1;
// Set on the line a batch failed on.
constexpr int kFailedRole = Qt::UserRole + 2;

// The relative luminance of a colour as WCAG defines it.
double Luminance(const QColor& colour) {
    const auto linear = [](double channel) {
        return channel <= 0.03928 ? channel / 12.92 : std::pow((channel + 0.055) / 1.055, 2.4);
    };
    return 0.2126 * linear(colour.redF()) + 0.7152 * linear(colour.greenF()) +
           0.0722 * linear(colour.blueF());
}

// The colour of the focus frame: the grey that stands out most from both the selection colour
// and the base.
QColor FocusFrameColour(const QColor& selection, const QColor& base);

// The least contrast of the focus frame against the selection and the base.
double FrameContrast(const QColor& selection, const QColor& base) {
    const QColor frame = FocusFrameColour(selection, base);
    return std::min(ContrastRatio(frame, selection), ContrastRatio(frame, base));
}

// Lines of a fixed height, indented by their level; the current line of a list with the focus
// framed by 2 pixels in the colour that stands out from both the selection and the base, where
// the style's own frame (Fusion's is a shade of the selection colour) is all but invisible on a
// selected line.
class TLineDelegate : public QStyledItemDelegate {
  public:
    TLineDelegate(QObject* parent, int height, int indent)
        : QStyledItemDelegate(parent), height_(height), indent_(indent) {}

    void paint(QPainter* painter, const QStyleOptionViewItem& option,
               const QModelIndex& index) const override {
        QStyleOptionViewItem indented = option;
        indented.rect.adjust(indent_ * index.data(kLevelRole).toInt(), 0, 0, 0);
        const bool focused = (indented.state & QStyle::State_HasFocus) != 0;
        indented.state &= ~QStyle::State_HasFocus;
        QStyledItemDelegate::paint(painter, indented, index);
        if (index.data(kFailedRole).toBool())
            PaintFailureMark(painter, indented, index);
        if (focused)
            PaintFocusFrame(painter, indented);
    }
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override {
        return {QStyledItemDelegate::sizeHint(option, index).width(), height_};
    }
    // The width a line needs to show whole, its indent included.
    int NeededWidth(const QStyleOptionViewItem& option, const QModelIndex& index) const {
        return indent_ * index.data(kLevelRole).toInt() +
               QStyledItemDelegate::sizeHint(option, index).width();
    }

  private:
    static void PaintFocusFrame(QPainter* painter, const QStyleOptionViewItem& option) {
        const QColor frame =
            FocusFrameColour(option.palette.color(QPalette::Active, QPalette::Highlight),
                             option.palette.color(QPalette::Active, QPalette::Base));
        constexpr int kFrameWidth = 2;
        const QRect line = option.rect;
        painter->fillRect(line.left(), line.top(), line.width(), kFrameWidth, frame);
        painter->fillRect(line.left(), line.bottom() - kFrameWidth + 1, line.width(), kFrameWidth,
                          frame);
        painter->fillRect(line.left(), line.top(), kFrameWidth, line.height(), frame);
        painter->fillRect(line.right() - kFrameWidth + 1, line.top(), kFrameWidth, line.height(),
                          frame);
    }

    // The error icon of a failed line on a square in the colour that stands out from both the
    // selection and the base: the icon's red alone is hardly told from a blue selection.
    void PaintFailureMark(QPainter* painter, const QStyleOptionViewItem& option,
                          const QModelIndex& index) const {
        QStyleOptionViewItem item = option;
        initStyleOption(&item, index);
        const QWidget* view = option.widget;
        QStyle* style = view ? view->style() : QApplication::style();
        const QRect icon = style->subElementRect(QStyle::SE_ItemViewItemDecoration, &item, view);
        const QPalette::ColorGroup group =
            (option.state & QStyle::State_Active) != 0 ? QPalette::Active : QPalette::Inactive;
        const QColor square = FocusFrameColour(option.palette.color(group, QPalette::Highlight),
                                               option.palette.color(group, QPalette::Base));
        painter->fillRect(icon.adjusted(-2, -2, 2, 2).intersected(option.rect), square);
        item.icon.paint(painter, icon);
    }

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

}  // namespace

void TLineList::currentChanged(const QModelIndex& current, const QModelIndex& previous) {
    // Past QListView's own, which does nothing else but name the line by a flat index.
    // NOLINTNEXTLINE(bugprone-parent-virtual-call)
    QAbstractItemView::currentChanged(current, previous);
    if (current.isValid() && hasFocus())
        NotifyLine(this, current.row(), QAccessible::Focus);
}

void TLineList::selectionChanged(const QItemSelection& selected, const QItemSelection& deselected) {
    // As above: QListView's own would add the flat index alone.
    // NOLINTNEXTLINE(bugprone-parent-virtual-call)
    QAbstractItemView::selectionChanged(selected, deselected);
    // A change of many lines at once (Ctrl+A over thousands of files) is told as one change of
    // the list: one event a line would keep the window busy talking to the screen reader for
    // seconds. The lines are counted by their ranges, without a list of 20,000 indexes.
    constexpr qsizetype kLinesToldOneByOne = 32;
    const auto lines = [](const QItemSelection& selection) {
        qsizetype count = 0;
        for (const QItemSelectionRange& range : selection)
            count += range.height();
        return count;
    };
    if (lines(selected) + lines(deselected) > kLinesToldOneByOne) {
        // The line named stands for the change: the current one where it joined the selection,
        // else the first that did, else the first that left it.
        const QModelIndex current = currentIndex();
        if (current.isValid() && selected.contains(current))
            NotifySelectionOfMany(this, current.row(), QAccessible::SelectionAdd);
        else if (!selected.isEmpty())
            NotifySelectionOfMany(this, selected.first().top(), QAccessible::SelectionAdd);
        else
            NotifySelectionOfMany(this, deselected.first().top(), QAccessible::SelectionRemove);
    } else {
        for (const QModelIndex& index : selected.indexes())
            NotifyLine(this, index.row(), QAccessible::SelectionAdd);
        for (const QModelIndex& index : deselected.indexes())
            NotifyLine(this, index.row(), QAccessible::SelectionRemove);
    }
    if (!selected.isEmpty() || !deselected.isEmpty())
        NotifySelectionChanged(this);
}

double ContrastRatio(const QColor& a, const QColor& b) {
    const double first = Luminance(a);
    const double second = Luminance(b);
    return (std::max(first, second) + 0.05) / (std::min(first, second) + 0.05);
}

namespace {

QColor FocusFrameColour(const QColor& selection, const QColor& base) {
    QColor best = Qt::black;
    double bestContrast = 0;
    constexpr int kGreys = 256;
    for (int grey = 0; grey < kGreys; ++grey) {
        const QColor candidate(grey, grey, grey);
        const double contrast =
            std::min(ContrastRatio(candidate, selection), ContrastRatio(candidate, base));
        if (contrast > bestContrast) {
            bestContrast = contrast;
            best = candidate;
        }
    }
    return best;
}

// Of the palette's two text colours, the one more legible on `background`.
QColor MoreLegibleText(const QPalette& palette, const QColor& background) {
    const QColor highlighted = palette.color(QPalette::Active, QPalette::HighlightedText);
    const QColor text = palette.color(QPalette::Active, QPalette::Text);
    return ContrastRatio(highlighted, background) >= ContrastRatio(text, background) ? highlighted
                                                                                     : text;
}

}  // namespace

QPalette UnfocusedSelectionPalette(const QPalette& palette) {
    QPalette unfocused = palette;
    const QColor active = palette.color(QPalette::Active, QPalette::Highlight);
    const QColor inactive = palette.color(QPalette::Inactive, QPalette::Highlight);
    // A colour that differs by a shade (as Qt derives one for palettes that set only the
    // active group) would not tell the lists apart.
    constexpr int kVisible = 32;
    if (std::abs(inactive.red() - active.red()) >= kVisible ||
        std::abs(inactive.green() - active.green()) >= kVisible ||
        std::abs(inactive.blue() - active.blue()) >= kVisible)
        return unfocused;
    const QColor base = palette.color(QPalette::Active, QPalette::Base);
    const QColor halfway((active.red() + base.red()) / 2, (active.green() + base.green()) / 2,
                         (active.blue() + base.blue()) / 2);
    unfocused.setColor(QPalette::Inactive, QPalette::Highlight, halfway);
    unfocused.setColor(QPalette::Inactive, QPalette::HighlightedText,
                       MoreLegibleText(palette, halfway));
    return unfocused;
}

namespace {

// The palette a list with the focus draws its selected lines in: the palette's own where its
// selection colour stands out from the base by 3 : 1 (the contrast asked of a focus indicator)
// and a focus frame can stand out from both by as much, else the selection colour moved
// towards white or black by the least that gives both, with a text legible on it.
QPalette FocusedSelectionPalette(const QPalette& palette) {
    // What a focus indicator needs against its surroundings.
    constexpr double kFocusContrast = 3.0;
    const QColor selection = palette.color(QPalette::Active, QPalette::Highlight);
    const QColor base = palette.color(QPalette::Active, QPalette::Base);
    const auto enough = [&base](const QColor& candidate) {
        return ContrastRatio(candidate, base) >= kFocusContrast &&
               FrameContrast(candidate, base) >= kFocusContrast;
    };
    if (enough(selection))
        return palette;
    const auto towards = [&selection](const QColor& end, int step, int steps) {
        const auto channel = [&](int from, int to) { return from + (to - from) * step / steps; };
        return QColor(channel(selection.red(), end.red()), channel(selection.green(), end.green()),
                      channel(selection.blue(), end.blue()));
    };
    constexpr int kSteps = 32;
    for (int step = 1; step <= kSteps; ++step)
        for (const QColor& end : {QColor(Qt::white), QColor(Qt::black)}) {
            const QColor moved = towards(end, step, kSteps);
            if (!enough(moved))
                continue;
            QPalette focused = palette;
            focused.setColor(QPalette::Active, QPalette::Highlight, moved);
            // The palette's text where it stays legible (4.5 : 1, as WCAG asks of text) on the
            // moved colour, else black or white.
            constexpr double kLegible = 4.5;
            QColor text = MoreLegibleText(palette, moved);
            if (ContrastRatio(text, moved) < kLegible)
                text = ContrastRatio(Qt::black, moved) >= ContrastRatio(Qt::white, moved)
                           ? QColor(Qt::black)
                           : QColor(Qt::white);
            focused.setColor(QPalette::Active, QPalette::HighlightedText, text);
            return focused;
        }
    return palette;
}

}  // namespace

void TLineList::initViewItemOption(QStyleOptionViewItem* option) const {
    QListWidget::initViewItemOption(option);
    if (hasFocus()) {
        if (focusedFrom_ != option->palette) {
            focusedFrom_ = option->palette;
            focused_ = FocusedSelectionPalette(option->palette);
        }
        option->palette = focused_;
        return;
    }
    // The styles draw a selection without State_Active in the inactive colour group.
    option->state &= ~QStyle::State_Active;
    option->palette = UnfocusedSelectionPalette(option->palette);
}

bool TLineList::viewportEvent(QEvent* event) {
    if (event->type() != QEvent::ToolTip)
        return QListWidget::viewportEvent(event);
    const auto* help = static_cast<QHelpEvent*>(event);
    const QModelIndex index = indexAt(help->pos());
    const auto* delegate = dynamic_cast<const TLineDelegate*>(itemDelegate());
    QStyleOptionViewItem option;
    initViewItemOption(&option);
    if (index.isValid() && delegate && delegate->NeededWidth(option, index) > viewport()->width()) {
        QToolTip::showText(help->globalPos(), index.data(Qt::DisplayRole).toString(), viewport(),
                           visualRect(index));
    } else {
        QToolTip::hideText();
        event->ignore();
    }
    return true;
}

void TLineList::focusInEvent(QFocusEvent* event) {
    viewport()->update();
    QListWidget::focusInEvent(event);
    // The toolkit tells assistive tools of the list's own focus after this handler; the line's
    // focus comes after that, so the last word a screen reader hears names the line.
    QMetaObject::invokeMethod(
        this,
        [this] {
            if (hasFocus() && currentRow() >= 0)
                NotifyLine(this, currentRow(), QAccessible::Focus);
        },
        Qt::QueuedConnection);
}

void TLineList::focusOutEvent(QFocusEvent* event) {
    viewport()->update();
    QListWidget::focusOutEvent(event);
    if (currentRow() >= 0)
        NotifyLineUnfocused(this, currentRow());
}

TDirectoryListBox::TDirectoryListBox(QWidget* parent, int itemHeight,
                                     TSubdirectoryLister listSubdirectories)
    : TLineList(parent), listSubdirectories_(std::move(listSubdirectories)) {
    InstallAccessibilityFactory(DirectoryBoxAccessibilityFactory);
    setItemDelegate(new TLineDelegate(this, itemHeight, kIndent));
    setUniformItemSizes(true);
    setIconSize(QSize(itemHeight - 2, itemHeight - 2));
}

void TDirectoryListBox::SetDirectory(const std::filesystem::path& requested) {
    const std::filesystem::path directory = AbsoluteDirectory(requested);
    // A folder of many thousand subfolders, or one on a slow network, may take a moment.
    const TWaitCursor waitCursor;
    // Everything that can fail comes first, so a directory that cannot be entered leaves the
    // box and the file list as they were. The process's working directory stays where it is:
    // nothing reads it, and following the boxes would hold the file system shown busy, so a
    // stick could not be ejected while the window shows it. A directory counts as entered
    // when it can be read and searched, as entering it as the working directory required.
    std::vector<std::filesystem::path> subdirectories = listSubdirectories_(directory);
    if (::faccessat(AT_FDCWD, directory.c_str(), X_OK, AT_EACCESS) != 0)
        throw EInOutError(SystemErrorCodeFromErrno(errno));

    directory_ = directory;
    subdirectories_ = std::move(subdirectories);
    FillLines();

    if (fileList_)
        fileList_->SetDirectory(directory_);
    if (OnChange)
        OnChange();
}

void TDirectoryListBox::FillLines() {
    // The two pictures are looked up once: under a desktop's icon theme each lookup searches
    // the theme's folders, which took milliseconds per line in a folder of thousands.
    QStyle* style = QApplication::style();
    const QIcon closedFolder = style->standardIcon(QStyle::SP_DirClosedIcon);
    const QIcon openFolder = style->standardIcon(QStyle::SP_DirOpenIcon);
    // Painted once when all lines are in, not once per line.
    setUpdatesEnabled(false);
    clear();
    const auto addLine = [this](const QString& text, int level, const QIcon& icon) {
        auto* item = new QListWidgetItem(icon, text);
        item->setData(kLevelRole, level);
        addItem(item);
    };
    int level = 0;
    addLine("/", level, directory_ == "/" ? openFolder : closedFolder);
    const std::filesystem::path components = directory_.relative_path();
    for (auto component = components.begin(); component != components.end(); ++component)
        addLine(DisplayName(*component), ++level,
                std::next(component) == components.end() ? openFolder : closedFolder);
    directoryRow_ = level;
    for (const auto& name : subdirectories_)
        addLine(DisplayName(name), level + 1, closedFolder);
    setCurrentRow(directoryRow_);
    setUpdatesEnabled(true);
}

std::filesystem::path TDirectoryListBox::LinePath(int row) const {
    if (row > directoryRow_)
        return directory_ / subdirectories_.at(static_cast<std::size_t>(row - directoryRow_ - 1));
    // The path tree: the root on line 0, each further line one component more.
    std::filesystem::path path = "/";
    int line = 0;
    for (const auto& component : directory_.relative_path()) {
        if (line++ == row)
            break;
        path /= component;
    }
    return path;
}

void TDirectoryListBox::OpenLine(int row) {
    if (row < 0 || row >= count())
        return;
    const std::filesystem::path target = LinePath(row);
    TApplication::Instance().Guard([&] { SetDirectory(target); });
    // A folder that could not be entered gives the highlight back to the current one, so what
    // is highlighted and what is shown never part.
    if (directory_ != target)
        setCurrentRow(directoryRow_);
}

void TDirectoryListBox::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
        OpenLine(currentRow());
        return;
    }
    TLineList::keyPressEvent(event);
}

void TDirectoryListBox::mouseDoubleClickEvent(QMouseEvent* event) {
    TLineList::mouseDoubleClickEvent(event);
    OpenLine(currentRow());
}

TFileListBox::TFileListBox(QWidget* parent, int itemHeight, std::string mask)
    : TLineList(parent), mask_(std::move(mask)) {
    InstallAccessibilityFactory(FileListAccessibilityFactory);
    setItemDelegate(new TLineDelegate(this, itemHeight, 0));
    setUniformItemSizes(true);
    setSelectionMode(QAbstractItemView::ExtendedSelection);
    // The error icon of a failed file fits the line with its square 2 pixels around it.
    setIconSize(QSize(itemHeight - 4, itemHeight - 4));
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
    // Before the lines go: a screen reader keeps the line objects and their descriptions.
    ClearFailure();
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

std::vector<int> TFileListBox::SelectedRows() const {
    std::vector<int> rows;
    for (int i = 0; i < count(); ++i)
        if (item(i)->isSelected())
            rows.push_back(i);
    return rows;
}

void TFileListBox::ShowLine(int row) {
    const QModelIndex line = model()->index(row, 0);
    if (!line.isValid())
        return;
    selectionModel()->setCurrentIndex(line, QItemSelectionModel::NoUpdate);
    scrollTo(line, QAbstractItemView::PositionAtCenter);
    // Given the focus after the current line moved, entering the list names the new line.
    setFocus(Qt::OtherFocusReason);
}

void TFileListBox::ClearFailure() {
    const int row = failedRow_;
    failedRow_ = -1;
    failure_.clear();
    if (QListWidgetItem* line = item(row)) {
        line->setIcon({});
        line->setData(kFailedRole, {});
        // A screen reader keeps a line's description until told that it changed.
        NotifyLine(this, row, QAccessible::DescriptionChanged);
    }
}

void TFileListBox::MarkFailed(int row, const QString& failure) {
    QListWidgetItem* line = item(row);
    if (!line)
        return;
    ClearFailure();
    failedRow_ = row;
    failure_ = failure;
    line->setIcon(style()->standardIcon(QStyle::SP_MessageBoxCritical, nullptr, this));
    line->setData(kFailedRole, true);
    NotifyLine(this, row, QAccessible::DescriptionChanged);
}

std::vector<std::filesystem::path> TFileListBox::Select(
    const std::vector<std::filesystem::path>& names) {
    std::unordered_map<std::string, int> rowOf;
    for (std::size_t row = 0; row < names_.size(); ++row)
        rowOf.emplace(names_[row].native(), static_cast<int>(row));
    std::vector<std::filesystem::path> missing;
    std::vector<int> rows;
    for (const auto& name : names) {
        if (const auto line = rowOf.find(name.native()); line != rowOf.end())
            rows.push_back(line->second);
        else
            missing.push_back(name);
    }
    if (rows.empty())
        return missing;
    // One change of the selection, its lines as runs: line by line, a file manager's 20,000
    // files would reach a screen reader as 20,000 changes.
    std::sort(rows.begin(), rows.end());
    QItemSelection selection;
    for (std::size_t first = 0; first < rows.size();) {
        std::size_t last = first;
        while (last + 1 < rows.size() && rows[last + 1] <= rows[last] + 1)
            ++last;
        selection.select(model()->index(rows[first], 0), model()->index(rows[last], 0));
        first = last + 1;
    }
    selectionModel()->select(selection, QItemSelectionModel::Select);
    scrollToItem(item(rows.front()));
    return missing;
}

TFilterComboBox::TFilterComboBox(QWidget* parent, const QString& filter) : QComboBox(parent) {
    InstallAccessibilityFactory(ComboBoxAccessibilityFactory);
    const QStringList parts = filter.split('|');
    for (int i = 0; i + 1 < parts.size(); i += 2) {
        addItem(parts[i]);
        masks_.push_back(parts[i + 1].toStdString());
    }
    connect(this, qOverload<int>(&QComboBox::activated), this, [this](int index) { Pick(index); });
    connect(this, &QComboBox::currentIndexChanged, this,
            [this](int index) { setToolTip(itemData(index, Qt::ToolTipRole).toString()); });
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
    InstallAccessibilityFactory(ComboBoxAccessibilityFactory);
    AddDriveLines();
    connect(this, qOverload<int>(&QComboBox::activated), this, [this](int index) { Pick(index); });
    connect(this, &QComboBox::currentIndexChanged, this,
            [this](int index) { setToolTip(itemData(index, Qt::ToolTipRole).toString()); });
}

void TDriveComboBox::AddDriveLines() {
    for (const TDrive& drive : currentDirectories_->Drives())
        addItem(DriveIcon(drive.type), DisplayName(drive.text));
    MarkCutLines();
}

void TDriveComboBox::MarkCutLines() {
    QStyleOptionComboBox option;
    initStyleOption(&option);
    const int room =
        style()
            ->subControlRect(QStyle::CC_ComboBox, &option, QStyle::SC_ComboBoxEditField, this)
            .width() -
        iconSize().width() - 4;
    const QFontMetrics metrics(font());
    for (int i = 0; i < count(); ++i) {
        const QString text = itemText(i);
        setItemData(i, metrics.horizontalAdvance(text) > room ? QVariant(text) : QVariant(),
                    Qt::ToolTipRole);
    }
    setToolTip(itemData(currentIndex(), Qt::ToolTipRole).toString());
}

void TDriveComboBox::resizeEvent(QResizeEvent* event) {
    QComboBox::resizeEvent(event);
    MarkCutLines();
}

void TDriveComboBox::DrivesChanged(const std::vector<TDrive>& before) {
    const std::vector<TDrive>& drives = currentDirectories_->Drives();
    const auto among = [](const std::vector<TDrive>& list, const TDrive& drive) {
        return std::find(list.begin(), list.end(), drive) != list.end();
    };
    clear();
    AddDriveLines();
    if (!dirList_ || dirList_->Directory().empty())
        return;
    const std::filesystem::path shown = dirList_->Directory();
    std::filesystem::path next = shown;
    if (!before.empty()) {
        const TDrive& showing = before[DriveIndexOf(before, shown)];
        if (!among(drives, showing) && showing.mountPoint != "/")
            next = NearestReadableDirectory(showing.mountPoint.parent_path(), ListSubdirectories);
    }
    const bool covered = !drives.empty() && !among(before, drives[DriveIndexOf(drives, shown)]);
    if (next != shown || covered) {
        TApplication::Instance().Guard([&] { dirList_->SetDirectory(next); });
        if (dirList_->Directory() != next)
            TApplication::Instance().Guard([&] {
                dirList_->SetDirectory(NearestReadableDirectory(next, ListSubdirectories));
            });
    }
    ShowDriveOf(dirList_->Directory());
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
