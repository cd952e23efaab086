#include "platform/controls/FileControlsAccessibility.h"

#include <QAccessibleWidget>
#include <QComboBox>
#include <QListWidget>
#include <QPointer>
#include <QWindow>
#include <algorithm>
#include <map>
#include <memory>
#include <utility>
#include <vector>

#if QT_VERSION < QT_VERSION_CHECK(6, 5, 0)
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusVariant>
#include <QVariantMap>
#endif

#include "platform/controls/Application.h"
#include "platform/controls/FileControls.h"

namespace tessaro::controls {
namespace {

// The interfaces a line and a list offer where Qt has them: a line's attributes (its level in
// the folder tree) from Qt 6.8 on, a list's selection as a whole from Qt 6.5 on.
struct TNoAttributes {};
struct TNoSelection {};
#if QT_VERSION >= QT_VERSION_CHECK(6, 8, 0)
using TAttributesBase = QAccessibleAttributesInterface;
#else
using TAttributesBase = TNoAttributes;
#endif
#if QT_VERSION >= QT_VERSION_CHECK(6, 5, 0)
using TSelectionBase = QAccessibleSelectionInterface;
#else
using TSelectionBase = TNoSelection;
#endif

// The drive and type boxes as assistive tools see them: their own name ("Dateityp"), the entry
// shown as their text (Qt's AT-SPI bridge passes a text on, but not the value), and an action
// that opens the list. Qt's own interface for combo boxes reports the shown entry as the name
// on Linux and expects a label beside the box to name it; these boxes have no label.
class TNamedComboBoxAccessibility : public QAccessibleWidget, public QAccessibleTextInterface {
  public:
    explicit TNamedComboBoxAccessibility(QComboBox* box)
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

// What every line of a line list offers assistive tools alike: its place on the screen and its
// window, read live from the list, no relations and no children by position, and an action
// interface. The list is watched, so a line outliving its list is merely invalid.
template <typename List>
class TLineAccessibility : public QAccessibleInterface, public QAccessibleActionInterface {
  public:
    TLineAccessibility(List* list, int row) : list_(list), row_(row) {}

    bool isValid() const override { return list_ && row_ < list_->count(); }
    QObject* object() const override { return nullptr; }
    QWindow* window() const override {
        return list_ && list_->window() ? list_->window()->windowHandle() : nullptr;
    }
    QList<QPair<QAccessibleInterface*, QAccessible::Relation>> relations(
        QAccessible::Relation /*match*/) const override {
        return {};
    }
    QAccessibleInterface* focusChild() const override { return nullptr; }
    QAccessibleInterface* childAt(int /*x*/, int /*y*/) const override { return nullptr; }
    void setText(QAccessible::Text /*t*/, const QString& /*text*/) override {}
    QRect rect() const override {
        if (!isValid())
            return {};
        const QRect line = list_->visualItemRect(list_->item(row_));
        return QRect(list_->viewport()->mapToGlobal(line.topLeft()), line.size());
    }
    void* interface_cast(QAccessible::InterfaceType t) override {
        return t == QAccessible::ActionInterface ? static_cast<QAccessibleActionInterface*>(this)
                                                 : nullptr;
    }
    QStringList keyBindingsForAction(const QString& /*action*/) const override { return {}; }
    int Row() const { return row_; }

  protected:
    // What every line is: it takes the focus, can be selected and is hidden with its box;
    // nothing for a line that is gone.
    QAccessible::State LineState() const {
        QAccessible::State state;
        if (!isValid())
            return state;
        state.focusable = true;
        state.selectable = true;
        state.invisible = !list_->isVisible();
        return state;
    }

    QPointer<List> list_;
    int row_;
};

// One line of the directory box as assistive tools see it: an item of the folder tree whose
// depth in the tree is its level (the root, each path component below the one before, the
// subdirectories below the current directory), told as its level too where Qt passes one on,
// expanded down to the current directory, the current directory marked active and described
// as such, and opening the line as its action. It reads the box live, so it stays right as the
// box changes. Its role is the list item's: Qt's AT-SPI bridge gives a tree item the role of a
// table cell, which a screen reader reads as a cell of a table.
class TDirectoryLineAccessibility : public TLineAccessibility<TDirectoryListBox>,
                                    public TAttributesBase {
  public:
    TDirectoryLineAccessibility(TDirectoryListBox* box, int row) : TLineAccessibility(box, row) {}

    void* interface_cast(QAccessible::InterfaceType t) override {
#if QT_VERSION >= QT_VERSION_CHECK(6, 8, 0)
        if (t == QAccessible::AttributesInterface)
            return static_cast<QAccessibleAttributesInterface*>(this);
#endif
        return TLineAccessibility::interface_cast(t);
    }
#if QT_VERSION >= QT_VERSION_CHECK(6, 8, 0)
    QList<QAccessible::Attribute> attributeKeys() const override {
        return {QAccessible::Attribute::Level};
    }
    QVariant attributeValue(QAccessible::Attribute key) const override {
        return key == QAccessible::Attribute::Level && isValid() ? QVariant(Level()) : QVariant();
    }
#endif
    // The root is on level 1, as the tree's levels are counted.
    int Level() const {
        return row_ <= list_->DirectoryRow() ? row_ + 1 : list_->DirectoryRow() + 2;
    }

    QAccessibleInterface* parent() const override;
    QAccessibleInterface* child(int index) const override;
    int childCount() const override {
        return static_cast<int>(ChildRows().size());
    }
    int indexOfChild(const QAccessibleInterface* child) const override;
    QString text(QAccessible::Text t) const override {
        if (!isValid())
            return {};
        if (t == QAccessible::Name)
            return list_->item(row_)->text();
        if (t == QAccessible::Description && row_ == list_->DirectoryRow())
            return QString::fromUtf8("aktuelles Verzeichnis");
        return {};
    }
    QAccessible::Role role() const override {
        return QAccessible::ListItem;
    }
    QAccessible::State state() const override {
        QAccessible::State state = LineState();
        if (!isValid())
            return state;
        state.selected = row_ == list_->currentRow();
        state.focused = state.selected && list_->hasFocus();
        state.active = row_ == list_->DirectoryRow();
        state.expandable = true;
        state.expanded = row_ <= list_->DirectoryRow();
        state.collapsed = !state.expanded;
        return state;
    }

    QStringList actionNames() const override {
        return {pressAction()};
    }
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
                list_.data(),
                [box = list_, row = row_, pending] {
                    pending->reset();
                    if (box && !TInputBlock::Active())
                        box->OpenLine(row);
                },
                Qt::QueuedConnection);
        }
    }

  private:
    std::vector<int> ChildRows() const {
        std::vector<int> rows;
        if (!isValid())
            return rows;
        const int directoryRow = list_->DirectoryRow();
        if (row_ < directoryRow)
            rows.push_back(row_ + 1);
        else if (row_ == directoryRow)
            for (int r = directoryRow + 1; r < list_->count(); ++r)
                rows.push_back(r);
        return rows;
    }
};

// A list whose lines have interfaces of their own, made when first asked for (a folder of
// 100,000 lines makes only those a tool visits) and living as long as the list's interface.
class TLineListAccessibility : public QAccessibleWidget {
  public:
    TLineListAccessibility(QListWidget* list, QAccessible::Role role)
        : QAccessibleWidget(list, role) {}
    ~TLineListAccessibility() override {
        for (const auto& [row, id] : lines_)
            QAccessible::deleteAccessibleInterface(id);
    }
    TLineListAccessibility(const TLineListAccessibility&) = delete;
    TLineListAccessibility& operator=(const TLineListAccessibility&) = delete;

    QAccessibleInterface* Line(int row) {
        if (row < 0 || row >= List()->count())
            return nullptr;
        auto line = lines_.find(row);
        if (line == lines_.end())
            line =
                lines_.emplace(row, QAccessible::registerAccessibleInterface(MakeLine(row))).first;
        return QAccessible::accessibleInterface(line->second);
    }
    QAccessibleInterface* childAt(int /*x*/, int /*y*/) const override { return nullptr; }
    QAccessibleInterface* focusChild() const override {
        return List()->hasFocus() ? Mutable()->Line(List()->currentRow()) : nullptr;
    }

  protected:
    virtual QAccessibleInterface* MakeLine(int row) = 0;
    QListWidget* List() const { return static_cast<QListWidget*>(widget()); }
    TLineListAccessibility* Mutable() const { return const_cast<TLineListAccessibility*>(this); }

  private:
    std::map<int, QAccessible::Id> lines_;
};

// The directory box as a tree of its lines.
class TDirectoryBoxAccessibility : public TLineListAccessibility {
  public:
    explicit TDirectoryBoxAccessibility(TDirectoryListBox* box)
        : TLineListAccessibility(box, QAccessible::Tree) {}

    int childCount() const override { return List()->count() > 0 ? 1 : 0; }
    QAccessibleInterface* child(int index) const override {
        return index == 0 ? Mutable()->Line(0) : nullptr;
    }
    int indexOfChild(const QAccessibleInterface* child) const override {
        return child && child == this->child(0) ? 0 : -1;
    }

  protected:
    QAccessibleInterface* MakeLine(int row) override {
        return new TDirectoryLineAccessibility(static_cast<TDirectoryListBox*>(List()), row);
    }
};

// One line of the file list: a list item, selected or not, focused only while the list has
// the focus (Qt's own line stays "focused" after the focus has gone), described by the failure
// of the last batch if it failed on this file, toggled by its action unless input is blocked.
class TFileLineAccessibility : public TLineAccessibility<TFileListBox> {
  public:
    TFileLineAccessibility(TFileListBox* list, int row) : TLineAccessibility(list, row) {}

    QAccessibleInterface* parent() const override {
        return list_ ? QAccessible::queryAccessibleInterface(list_.data()) : nullptr;
    }
    QAccessibleInterface* child(int /*index*/) const override { return nullptr; }
    int childCount() const override { return 0; }
    int indexOfChild(const QAccessibleInterface* /*child*/) const override { return -1; }
    QString text(QAccessible::Text t) const override {
        if (!isValid())
            return {};
        if (t == QAccessible::Name)
            return list_->item(row_)->text();
        if (t == QAccessible::Description && row_ == list_->FailedRow())
            return QString::fromUtf8("Fehler: ") + list_->Failure();
        return {};
    }
    QAccessible::Role role() const override { return QAccessible::ListItem; }
    QAccessible::State state() const override {
        QAccessible::State state = LineState();
        if (!isValid())
            return state;
        state.extSelectable = true;
        state.selected = list_->item(row_)->isSelected();
        state.focused = row_ == list_->currentRow() && list_->hasFocus();
        return state;
    }
    QStringList actionNames() const override { return {toggleAction()}; }
    void doAction(const QString& action) override {
        // A batch's input block takes the lists' selection mode; then nothing is toggled.
        if (action != toggleAction() || !isValid() || TInputBlock::Active() ||
            list_->selectionMode() == QAbstractItemView::NoSelection)
            return;
        QListWidgetItem* line = list_->item(row_);
        line->setSelected(!line->isSelected());
    }
};

// The file list: its lines, many selectable; from Qt 6.5 on also its selection as a whole, so
// a screen reader can say how many lines are selected without visiting 20,000 of them, and
// select all or none, unless input is blocked.
class TFileListAccessibility : public TLineListAccessibility, public TSelectionBase {
  public:
    explicit TFileListAccessibility(TFileListBox* list)
        : TLineListAccessibility(list, QAccessible::List) {}

    int childCount() const override { return List()->count(); }
    QAccessibleInterface* child(int index) const override { return Mutable()->Line(index); }
    int indexOfChild(const QAccessibleInterface* child) const override {
        for (int row = 0; child && row < List()->count(); ++row)
            if (Mutable()->Line(row) == child)
                return row;
        return -1;
    }
    QAccessible::State state() const override {
        QAccessible::State state = QAccessibleWidget::state();
        state.multiSelectable = true;
        state.extSelectable = true;
        return state;
    }

#if QT_VERSION >= QT_VERSION_CHECK(6, 5, 0)
    void* interface_cast(QAccessible::InterfaceType t) override {
        if (t == QAccessible::SelectionInterface)
            return static_cast<QAccessibleSelectionInterface*>(this);
        return TLineListAccessibility::interface_cast(t);
    }
    int selectedItemCount() const override {
        int count = 0;
        for (const auto& [top, bottom] : SelectedRanges())
            count += bottom - top + 1;
        return count;
    }
    QList<QAccessibleInterface*> selectedItems() const override {
        QList<QAccessibleInterface*> items;
        for (const auto& [top, bottom] : SelectedRanges())
            for (int row = top; row <= bottom; ++row)
                items.append(Mutable()->Line(row));
        return items;
    }
    QAccessibleInterface* selectedItem(int selectionIndex) const override {
        if (selectionIndex < 0)
            return nullptr;
        for (const auto& [top, bottom] : SelectedRanges()) {
            if (selectionIndex <= bottom - top)
                return Mutable()->Line(top + selectionIndex);
            selectionIndex -= bottom - top + 1;
        }
        return nullptr;
    }
    bool isSelected(QAccessibleInterface* childItem) const override {
        const int row = RowOf(childItem);
        return row >= 0 && List()->item(row)->isSelected();
    }
    bool select(QAccessibleInterface* childItem) override {
        return SetSelected(childItem, true);
    }
    bool unselect(QAccessibleInterface* childItem) override {
        return SetSelected(childItem, false);
    }
    bool selectAll() override {
        if (!Selectable())
            return false;
        List()->selectAll();
        return true;
    }
    bool clear() override {
        if (!Selectable())
            return false;
        List()->clearSelection();
        return true;
    }
#endif

  protected:
    QAccessibleInterface* MakeLine(int row) override {
        return new TFileLineAccessibility(static_cast<TFileListBox*>(List()), row);
    }

  private:
#if QT_VERSION >= QT_VERSION_CHECK(6, 5, 0)
    // The selected lines as runs of rows, first and last, in list order: a reader that asks for
    // each of 20,000 selected lines in turn is answered without a walk over the list for each.
    // The selection model keeps its ranges apart from one another.
    std::vector<std::pair<int, int>> SelectedRanges() const {
        std::vector<std::pair<int, int>> ranges;
        for (const QItemSelectionRange& range : List()->selectionModel()->selection())
            ranges.emplace_back(range.top(), range.bottom());
        std::sort(ranges.begin(), ranges.end());
        return ranges;
    }
    // A batch's input block takes the list's selection mode; then nothing is selected.
    bool Selectable() const {
        return !TInputBlock::Active() && List()->selectionMode() != QAbstractItemView::NoSelection;
    }
    int RowOf(QAccessibleInterface* childItem) const {
        const auto* line = dynamic_cast<TFileLineAccessibility*>(childItem);
        return line && line->isValid() && line->parent() == this ? line->Row() : -1;
    }
    bool SetSelected(QAccessibleInterface* childItem, bool selected) {
        const int row = RowOf(childItem);
        if (row < 0 || !Selectable())
            return false;
        List()->item(row)->setSelected(selected);
        return true;
    }
#endif
};

TDirectoryBoxAccessibility* BoxAccessibilityOf(TDirectoryListBox* box) {
    return static_cast<TDirectoryBoxAccessibility*>(QAccessible::queryAccessibleInterface(box));
}

QAccessibleInterface* TDirectoryLineAccessibility::parent() const {
    if (!list_)
        return nullptr;
    TDirectoryBoxAccessibility* boxInterface = BoxAccessibilityOf(list_);
    if (row_ == 0)
        return boxInterface;
    return boxInterface->Line(row_ <= list_->DirectoryRow() ? row_ - 1 : list_->DirectoryRow());
}

QAccessibleInterface* TDirectoryLineAccessibility::child(int index) const {
    const std::vector<int> rows = ChildRows();
    if (index < 0 || index >= static_cast<int>(rows.size()))
        return nullptr;
    return BoxAccessibilityOf(list_)->Line(rows[static_cast<std::size_t>(index)]);
}

int TDirectoryLineAccessibility::indexOfChild(const QAccessibleInterface* child) const {
    const std::vector<int> rows = ChildRows();
    for (std::size_t i = 0; i < rows.size(); ++i)
        if (BoxAccessibilityOf(list_)->Line(rows[i]) == child)
            return static_cast<int>(i);
    return -1;
}

}  // namespace

QAccessibleInterface* ComboBoxAccessibilityFactory(const QString& /*className*/, QObject* object) {
    if (dynamic_cast<TDriveComboBox*>(object) || dynamic_cast<TFilterComboBox*>(object))
        return new TNamedComboBoxAccessibility(static_cast<QComboBox*>(object));
    return nullptr;
}

QAccessibleInterface* DirectoryBoxAccessibilityFactory(const QString& /*className*/,
                                                       QObject* object) {
    if (auto* box = dynamic_cast<TDirectoryListBox*>(object))
        return new TDirectoryBoxAccessibility(box);
    return nullptr;
}

QAccessibleInterface* FileListAccessibilityFactory(const QString& /*className*/, QObject* object) {
    if (auto* list = dynamic_cast<TFileListBox*>(object))
        return new TFileListAccessibility(list);
    return nullptr;
}

void NotifyLine(QWidget* list, int row, QAccessible::Event event) {
    if (!QAccessible::isActive())
        return;
    auto* lines =
        dynamic_cast<TLineListAccessibility*>(QAccessible::queryAccessibleInterface(list));
    if (QAccessibleInterface* line = lines ? lines->Line(row) : nullptr) {
        QAccessibleEvent notice(line, event);
        QAccessible::updateAccessibility(&notice);
    }
}

void NotifySelectionOfMany(QWidget* list, int row, QAccessible::Event event) {
    if (!QAccessible::isActive())
        return;
#if QT_VERSION >= QT_VERSION_CHECK(6, 5, 0)
    // The bridge turns a change within the list into the list's selection-changed, and a
    // reader asks the list's selection interface what is selected now.
    Q_UNUSED(row);
    Q_UNUSED(event);
    QAccessibleEvent notice(list, QAccessible::SelectionWithin);
    QAccessible::updateAccessibility(&notice);
#else
    // Qt 6.4's bridge drops a change within the list: one line stands for it.
    NotifyLine(list, row, event);
#endif
}

void NotifySelectionChanged(QWidget* list) {
#if QT_VERSION >= QT_VERSION_CHECK(6, 5, 0)
    // The bridge sends the list's selection-changed for every line told and for a change within.
    Q_UNUSED(list);
#else
    // Qt 6.4's bridge makes of a line's change only that line's state change, never the list's
    // selection-changed, which a screen reader waits for to say the selection anew. It is sent
    // here, on the connection the bridge put the program on the accessibility bus with, from the
    // list's own object path, as the bridge of later releases sends it.
    if (!QAccessible::isActive())
        return;
    QDBusConnection bus(QStringLiteral("a11y"));
    QAccessibleInterface* lines = QAccessible::queryAccessibleInterface(list);
    if (!bus.isConnected() || !lines)
        return;
    QDBusMessage signal = QDBusMessage::createSignal(
        QStringLiteral("/org/a11y/atspi/accessible/") +
            QString::number(QAccessible::uniqueId(lines)),
        QStringLiteral("org.a11y.atspi.Event.Object"), QStringLiteral("SelectionChanged"));
    signal << QString() << 0 << 0 << QVariant::fromValue(QDBusVariant(QVariant(0)))
           << QVariantMap();
    bus.send(signal);
#endif
}

void NotifyLineUnfocused(QWidget* list, int row) {
    if (!QAccessible::isActive())
        return;
    auto* lines =
        dynamic_cast<TLineListAccessibility*>(QAccessible::queryAccessibleInterface(list));
    if (QAccessibleInterface* line = lines ? lines->Line(row) : nullptr) {
        QAccessible::State changed;
        changed.focused = true;
        QAccessibleStateChangeEvent notice(line, changed);
        QAccessible::updateAccessibility(&notice);
    }
}

}  // namespace tessaro::controls
