// The accessibility tree of a window as a reader meets it, and the shown texts it leaves out.
#include "accessibility_tree.hpp"

#include <QQuickItem>
#include <QRegularExpression>

#include <map>

namespace kestrava::desktop::windowtest {
namespace {

// Bounds the recursion in walk; the window itself is depth 0.
constexpr int kMaxDepth = 64;

// Appends a node before its children, which gives the depth-first order. A node that is skipped
// takes its whole subtree with it.
void walk(QAccessibleInterface* iface, int depth, std::vector<SpokenNode>& out) {
  if (!iface || !iface->isValid() || depth > kMaxDepth || iface->state().invisible) return;
  SpokenNode n;
  n.role = iface->role();
  n.name = iface->text(QAccessible::Name);
  n.description = iface->text(QAccessible::Description);
  n.value = iface->text(QAccessible::Value);
  n.object = iface->object();
  if (QAccessibleValueInterface* v = iface->valueInterface()) {
    n.hasValue = true;
    n.current = v->currentValue().toDouble();
    n.minimum = v->minimumValue().toDouble();
    n.maximum = v->maximumValue().toDouble();
  }
  out.push_back(n);
  for (int i = 0; i < iface->childCount(); ++i) walk(iface->child(i), depth + 1, out);
}

// Makes texts comparable whatever their line breaks and spacing: each run of blanks becomes one
// space and the ends are cut. It works on a copy because replace changes the string in place.
QString collapsed(const QString& s) {
  static const QRegularExpression blanks(QStringLiteral("\\s+"));
  return QString(s).replace(blanks, QStringLiteral(" ")).trimmed();
}

// Shown: visible, opaque along the way up, and inside the window and every clipping ancestor.
bool isShown(QQuickItem* item, const QRectF& windowRect) {
  if (!item->isVisible() || item->width() <= 0 || item->height() <= 0) return false;
  // Scene coordinates, so that the item can be compared with the window and with ancestors that
  // have their own offsets.
  const QRectF own = item->mapRectToScene(QRectF(0, 0, item->width(), item->height()));
  if (!own.intersects(windowRect)) return false;
  // The walk starts at the item itself because its own opacity counts too. Its own clip is passed
  // over: that would only compare the rectangle with itself.
  for (QQuickItem* a = item; a; a = a->parentItem()) {
    if (a->opacity() <= 0.01) return false;
    if (a != item && a->clip() &&
        !own.intersects(a->mapRectToScene(QRectF(0, 0, a->width(), a->height()))))
      return false;
  }
  return true;
}

// The item's own name wins over an ancestor's; "?" means that nothing up to the root has one.
QString keyNear(QQuickItem* item) {
  for (QQuickItem* a = item; a; a = a->parentItem())
    if (!a->objectName().isEmpty()) return a->objectName();
  return QStringLiteral("?");
}

// An invisible item ends the descent, but one that merely fails isShown does not: its children may
// lie outside its bounds and still be in sight.
void collectTexts(QQuickItem* item, const QRectF& windowRect, std::vector<QQuickItem*>& out) {
  if (!item->isVisible()) return;
  // Text, and the styles' own text types built on it (placeholders, labels).
  if (item->inherits("QQuickText") && isShown(item, windowRect) &&
      !collapsed(item->property("text").toString()).isEmpty())
    out.push_back(item);
  for (QQuickItem* child : item->childItems()) collectTexts(child, windowRect, out);
}

}  // namespace

std::vector<SpokenNode> SpokenTree(QQuickWindow* window) {
  if (!QAccessible::isActive()) QAccessible::setActive(true);
  std::vector<SpokenNode> out;
  walk(QAccessible::queryAccessibleInterface(window), 0, out);
  return out;
}

// The result points into `tree`, so the vector must outlive it and stay unchanged. Both names are
// compared with their blanks collapsed.
const SpokenNode* FindSpoken(const std::vector<SpokenNode>& tree, QAccessible::Role role, const QString& name) {
  for (const SpokenNode& n : tree)
    if (n.role == role && collapsed(n.name) == collapsed(name)) return &n;
  return nullptr;
}

std::vector<UnspokenText> UnspokenTexts(QQuickWindow* window) {
  const std::vector<SpokenNode> tree = SpokenTree(window);
  // Holds pointers into `tree`, which is const and so never reallocates under them. If several
  // nodes share an object, emplace keeps the first.
  std::map<QObject*, const SpokenNode*> byObject;
  for (const SpokenNode& n : tree) byObject.emplace(n.object, &n);

  std::vector<QQuickItem*> texts;
  collectTexts(window->contentItem(), QRectF(0, 0, window->width(), window->height()), texts);
  std::vector<UnspokenText> gaps;
  for (QQuickItem* t : texts) {
    const QString text = collapsed(t->property("text").toString());
    // Its own node with a role and a name speaks it (perhaps in other words: a PIN digit by
    // digit); otherwise an accessible ancestor must carry the text itself.
    const auto own = byObject.find(t);
    bool spoken = own != byObject.end() && own->second->role != QAccessible::NoRole &&
                  !collapsed(own->second->name).isEmpty();
    // An ancestor without a node is stepped over, not taken as the end. Part of a name is enough:
    // the text "5 B" counts as spoken inside a row named "a row, 5 B".
    for (QQuickItem* a = t->parentItem(); a && !spoken; a = a->parentItem()) {
      const auto it = byObject.find(a);
      if (it == byObject.end()) continue;
      const SpokenNode& n = *it->second;
      spoken = collapsed(n.name).contains(text) || collapsed(n.description).contains(text) ||
               collapsed(n.value).contains(text);
    }
    if (!spoken) gaps.push_back({text, keyNear(t)});
  }
  return gaps;
}

// Prints the role as its enum number and adds the value only when there is one, so plain labels
// stay short.
std::string Describe(const std::vector<SpokenNode>& tree) {
  std::string out;
  for (const SpokenNode& n : tree) {
    out += "  " + std::to_string(static_cast<int>(n.role)) + " '" + n.name.toStdString() + "'";
    if (!n.value.isEmpty()) out += " = '" + n.value.toStdString() + "'";
    out += "\n";
  }
  return out;
}

std::string Describe(const std::vector<UnspokenText>& gaps) {
  std::string out;
  for (const UnspokenText& g : gaps) out += "  '" + g.text.toStdString() + "' near " + g.near.toStdString() + "\n";
  return out;
}

}  // namespace kestrava::desktop::windowtest
