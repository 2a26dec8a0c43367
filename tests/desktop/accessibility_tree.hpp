// What a screen reader finds in a window, read in process through Qt's accessibility interfaces
// (the ones the AT-SPI and UI Automation bridges serve), and which shown texts it would miss.
#pragma once

#include <QAccessible>
#include <QQuickWindow>
#include <QString>

#include <string>
#include <vector>

namespace kestrava::desktop::windowtest {

struct SpokenNode {
  QAccessible::Role role = QAccessible::NoRole;
  QString name;
  QString description;
  QString value;
  QObject* object = nullptr;
  // From the value interface, when the node has one (progress bars, sliders).
  bool hasValue = false;
  double current = 0, minimum = 0, maximum = 0;
};

// Every node of the window's tree that is not invisible, depth first, as a reader walks it.
// Turns Qt's accessibility on first (the controls give themselves their roles only then).
std::vector<SpokenNode> SpokenTree(QQuickWindow* window);

// The first node with this role whose name is `name`, or null.
const SpokenNode* FindSpoken(const std::vector<SpokenNode>& tree, QAccessible::Role role, const QString& name);

struct UnspokenText {
  QString text;
  // The element key of the text or of its nearest keyed ancestor, to find it in the QML.
  QString near;
};

// Every text shown in the window (visible, not transparent, not clipped away, not blank) that no
// node speaks: neither the text's own node nor an accessible ancestor's name, description or
// value carries it.
std::vector<UnspokenText> UnspokenTexts(QQuickWindow* window);

// "role 'name'" lines for a failure message.
std::string Describe(const std::vector<SpokenNode>& tree);
std::string Describe(const std::vector<UnspokenText>& gaps);

}  // namespace kestrava::desktop::windowtest
