#pragma once

// The file-choice controls as assistive tools see them: the drive and type boxes named and
// showing their entry, the directory box a tree of its lines.

#include <QAccessible>

namespace tessaro::controls {

// The factory for the drive and type boxes.
QAccessibleInterface* ComboBoxAccessibilityFactory(const QString& className, QObject* object);

// The factory for the directory boxes.
QAccessibleInterface* DirectoryBoxAccessibilityFactory(const QString& className, QObject* object);

// The factory for the file list.
QAccessibleInterface* FileListAccessibilityFactory(const QString& className, QObject* object);

// Tells assistive tools that `event` (focus, selection added or removed) happened to a line of
// a directory box or the file list; nothing while no tool listens.
void NotifyLine(QWidget* list, int row, QAccessible::Event event);
// Tells them that a line lost the focus along with its list.
void NotifyLineUnfocused(QWidget* list, int row);
// Tells them that the selection of many lines of a list changed at once; `row` is a line that
// joined it (`event` SelectionAdd) or left it (SelectionRemove) and stands for the change.
void NotifySelectionOfMany(QWidget* list, int row, QAccessible::Event event);
// Tells them, once the lines have been told, that the list's selection changed.
void NotifySelectionChanged(QWidget* list);

}  // namespace tessaro::controls
