// The accessible progress bar: Qt Quick's item, read with public API only.
#include "uikit/quick/progress_accessible.hpp"

#include <QAccessible>
#include <QAccessibleObject>
#include <QQuickItem>
#include <QQuickWindow>

namespace kestrava::uikit {
namespace {

// The item's Accessible attached object (a child of the item), if QML or the control made one.
QObject* attachedOf(const QQuickItem* item) {
  // Matched by class name because the attached type is not in Qt's public headers. An item that
  // never used Accessible has no such child and gives null, which callers must check.
  for (QObject* child : item->children())
    if (qstrcmp(child->metaObject()->className(), "QQuickAccessibleAttached") == 0) return child;
  return nullptr;
}

// Answers for one progress bar. It stores no copies: name, value, range and state are read from
// the item on each query, so nothing here needs updating when the bar changes. QAccessibleObject
// supplies the object link, and the second base adds the value interface that interface_cast hands
// out.
class ProgressAccessible : public QAccessibleObject, public QAccessibleValueInterface {
 public:
  explicit ProgressAccessible(QQuickItem* item) : QAccessibleObject(item) {}

  // The cast holds because the constructor accepts nothing but a QQuickItem.
  QQuickItem* item() const { return static_cast<QQuickItem*>(object()); }

  void* interface_cast(QAccessible::InterfaceType t) override {
    // The cast to the second base shifts the pointer; a plain this returned as void* would point
    // at the QAccessibleObject part and break the caller.
    if (t == QAccessible::ValueInterface) return static_cast<QAccessibleValueInterface*>(this);
    return QAccessibleObject::interface_cast(t);
  }

  QWindow* window() const override { return item()->window(); }

  QRect rect() const override {
    QQuickWindow* w = item()->window();
    if (!w) return {};
    // Mapping the whole rectangle takes in scaling by the item and its ancestors: a 200 x 8 bar at
    // scale 0.5 reports 100 x 4.
    const QRectF scene = item()->mapRectToScene(QRectF(0, 0, item()->width(), item()->height()));
    return QRect(w->mapToGlobal(scene.topLeft().toPoint()), scene.size().toSize());
  }

  // The nearest ancestor a reader meets, as Qt Quick's own items find theirs.
  QAccessibleInterface* parent() const override {
    QQuickWindow* w = item()->window();
    QQuickItem* content = w ? w->contentItem() : nullptr;
    for (QQuickItem* p = item()->parentItem(); p; p = p->parentItem()) {
      // The content item, or a root without a parent, ends the walk, and the window itself becomes
      // the parent.
      if (p == content || !p->parentItem()) return w ? QAccessible::queryAccessibleInterface(w) : nullptr;
      const QObject* a = attachedOf(p);
      // Plain layout items without Accessible, and those marked ignored, are stepped over, so a
      // reader sees no silent levels in between.
      if (a && !a->property("ignored").toBool()) return QAccessible::queryAccessibleInterface(p);
    }
    return w ? QAccessible::queryAccessibleInterface(w) : nullptr;
  }
  QAccessibleInterface* child(int) const override { return nullptr; }
  int childCount() const override { return 0; }
  int indexOfChild(const QAccessibleInterface*) const override { return -1; }
  QAccessibleInterface* childAt(int, int) const override { return nullptr; }

  QString text(QAccessible::Text t) const override {
    const QObject* a = attachedOf(item());
    // Without an Accessible attached object the bar has no name or description, but its value is
    // still reported.
    if (!a) return {};
    if (t == QAccessible::Name) return a->property("name").toString();
    if (t == QAccessible::Description) return a->property("description").toString();
    return {};
  }
  QAccessible::Role role() const override { return QAccessible::ProgressBar; }
  QAccessible::State state() const override {
    QAccessible::State s;
    const QQuickItem* i = item();
    // Only the item's own opacity is tested here; isVisible already takes in hidden ancestors.
    if (!i->window() || !i->isVisible() || qFuzzyIsNull(i->opacity())) s.invisible = true;
    if (!i->isEnabled()) s.disabled = true;
    return s;
  }

  QVariant currentValue() const override { return item()->property("value"); }
  void setCurrentValue(const QVariant&) override {}  // a reader cannot move a transfer
  QVariant maximumValue() const override { return item()->property("to"); }
  QVariant minimumValue() const override { return item()->property("from"); }
  QVariant minimumStepSize() const override { return 0; }

};

// Null for other objects lets Qt go on to the factories installed earlier. The inherits test also
// matches types derived from the progress bar, such as a styled one.
QAccessibleInterface* progressFactory(const QString&, QObject* object) {
  if (object && object->inherits("QQuickProgressBar"))
    if (auto* item = qobject_cast<QQuickItem*>(object)) return new ProgressAccessible(item);
  return nullptr;
}

}  // namespace

void InstallProgressAccessibility() { QAccessible::installFactory(progressFactory); }

}  // namespace kestrava::uikit
