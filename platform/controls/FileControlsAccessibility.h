#pragma once

// The file-choice controls as assistive tools see them: the drive and type boxes named and
// showing their entry, the directory box a tree of its lines.

#include <QAccessible>

namespace tessaro::controls {

// The factory for the drive and type boxes.
QAccessibleInterface* ComboBoxAccessibility(const QString& className, QObject* object);

// The factory for the directory boxes.
QAccessibleInterface* DirectoryBoxAccessibilityFactory(const QString& className, QObject* object);

}  // namespace tessaro::controls
