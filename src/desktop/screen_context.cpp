// The screens' window onto the app: catalogue look-ups, toasts, redraws and the file manager.
#include "desktop/screen_context.hpp"

#include <QDesktopServices>
#include <QFileInfo>
#include <QThreadPool>
#include <QUrl>

#include "desktop/reveal.hpp"
#include "locales/app_catalog.hpp"

namespace kestrava::desktop {

// Gives screens shared access to the engine, the model, translated messages and desktop actions.
// Toasts and redraws go out through the hooks given here, while engine events come in through
// dispatch, which passes them to the registered listeners. Opening a path goes through one helper
// that checks it first and leaves the slow part to a pool thread.
ScreenContext::ScreenContext(EngineLink& engine, appmodel::AppModel& model, bool isLive,
                             QString language, Hooks hooks)
    : engine_(engine), model_(model), isLive_(isLive), language_(std::move(language)),
      hooks_(std::move(hooks)) {}

QString ScreenContext::t(const QString& key, const QVariantMap& args) const {
  std::vector<std::string> names, texts;
  std::vector<locales::Arg> list;
  names.reserve(args.size());
  texts.reserve(args.size());
  for (auto it = args.begin(); it != args.end(); ++it) {
    names.push_back(it.key().toStdString());
    // The values are passed on as views into texts, so texts is filled before the first view is
    // taken and must live until Format returns.
    texts.push_back(it.value().toString().toStdString());
  }
  for (std::size_t i = 0; i < names.size(); ++i) list.push_back({names[i], std::string_view(texts[i])});
  auto catalog = locales::AppCatalog();
  if (!catalog) return key;
  return QString::fromStdString((*catalog)->Format(language_.toStdString(), key.toStdString(), list));
}

void ScreenContext::pushToast(const std::string& text, const std::string& actionLabel,
                              const std::string& actionID) const {
  hooks_.toast(text, actionLabel, actionID);
}

void ScreenContext::requestRedraw() const { hooks_.redraw(); }

void ScreenContext::openIfPresent(const QString& path,
                                  std::function<void(const QString&)> open) const {
  if (path.isEmpty()) return;
  // This test precedes the live test, so a non-interactive instance still reports a missing path
  // but opens nothing.
  if (!QFileInfo::exists(path)) {
    pushToast(locales::FormatMessage(locales::CurrentLocale(), "toastFileMissing"));
    return;
  }
  if (!isLive_) return;
  // The task can outlive this call, so it owns its path and function.
  QThreadPool::globalInstance()->start([path, open = std::move(open)] { open(path); });
}

void ScreenContext::showInFolder(const QString& path) const {
  openIfPresent(path, RevealInFileManager);
}

void ScreenContext::openFolder(const QString& path) const {
  openIfPresent(path, [](const QString& p) { QDesktopServices::openUrl(QUrl::fromLocalFile(p)); });
}

void ScreenContext::dispatch(const std::vector<quicktransfer::EngineEvent>& events) const {
  for (const EventsListener& listen : listeners_) listen(events);
}

void ScreenContext::setLanguage(const QString& tag) {
  if (tag == language_) return;
  // Stored before the signal, so that slots calling t() already get the new language.
  language_ = tag;
  emit languageChanged();
}

}  // namespace kestrava::desktop
