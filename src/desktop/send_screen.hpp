// The Send screen's state and actions for QML: the queue, the nearby devices with their trust,
// the three modals' flags and inputs, and the outbound stage, all through the send controller.
#pragma once

#include <QObject>
#include <QString>
#include <QStringList>
#include <QThreadPool>
#include <QVariantList>
#include <QVariantMap>
#include <QtQml/qqmlregistration.h>

#include <optional>

#include "appmodel/send_controller.hpp"
#include "desktop/rows_model.hpp"

namespace kestrava::desktop {

class ScreenContext;

class SendScreenState : public QObject {
  Q_OBJECT
  QML_ELEMENT
  QML_UNCREATABLE("made by the app record")
  // Each list changes only where it changed, so that QML rebuilds no row for nothing.
  Q_PROPERTY(kestrava::desktop::RowsModel* drafts READ draftsModel CONSTANT)
  Q_PROPERTY(QString queueHeader READ queueHeader NOTIFY draftsChanged)
  Q_PROPERTY(bool addingPaths READ addingPaths NOTIFY draftsChanged)
  Q_PROPERTY(kestrava::desktop::RowsModel* peers READ peersModel CONSTANT)
  Q_PROPERTY(bool stageVisible READ stageVisible NOTIFY stageChanged)
  Q_PROPERTY(QVariantMap stage READ stage NOTIFY stageChanged)
  // A send runs, and its status line: what keeps another send (a resumed one) from starting.
  Q_PROPERTY(bool sending READ sending NOTIFY stageChanged)
  Q_PROPERTY(QString busyText READ busyText NOTIFY stageChanged)
  Q_PROPERTY(bool textModalOpen READ textModalOpen WRITE setTextModalOpen NOTIFY modalsChanged)
  Q_PROPERTY(bool sendCodeOpen READ sendCodeOpen WRITE setSendCodeOpen NOTIFY modalsChanged)
  Q_PROPERTY(bool selectFirstOpen READ selectFirstOpen WRITE setSelectFirstOpen NOTIFY modalsChanged)
  Q_PROPERTY(QString textDraftInput READ textDraftInput WRITE setTextDraftInput NOTIFY modalsChanged)
  Q_PROPERTY(QString sendCodeInput READ sendCodeInput WRITE setSendCodeInput NOTIFY modalsChanged)
  Q_PROPERTY(QString selectFirstTarget READ selectFirstTarget NOTIFY modalsChanged)

 public:
  explicit SendScreenState(ScreenContext& ctx);
  ~SendScreenState() override;

  QVariantList drafts() const { return drafts_.rows(); }
  RowsModel* draftsModel() { return &drafts_; }
  RowsModel* peersModel() { return &peers_; }
  QString queueHeader() const { return queueHeader_; }
  QVariantList peers() const { return peers_.rows(); }
  bool stageVisible() const { return stageVisible_; }
  QVariantMap stage() const { return stage_; }
  bool sending() const { return sending_; }
  QString busyText() const { return busyText_; }
  bool addingPaths() const { return pathBatches_ > 0; }
  bool textModalOpen() const { return textModalOpen_; }
  bool sendCodeOpen() const { return sendCodeOpen_; }
  bool selectFirstOpen() const { return selectFirstOpen_; }
  QString textDraftInput() const { return textDraftInput_; }
  QString sendCodeInput() const { return sendCodeInput_; }
  QString selectFirstTarget() const { return selectFirstTarget_; }
  void setTextModalOpen(bool on);
  void setSendCodeOpen(bool on);
  void setSelectFirstOpen(bool on);
  void setTextDraftInput(const QString& s);
  void setSendCodeInput(const QString& s);

  // Paths are examined on a worker, batch after batch in order; the window keeps drawing.
  Q_INVOKABLE void addLocalPaths(const QStringList& paths);
  // A drop on the zone: paths win over text.
  Q_INVOKABLE void dropped(const QStringList& paths, const QString& text);
  Q_INVOKABLE void pasteClipboard();
  Q_INVOKABLE void removeDraft(int index);
  Q_INVOKABLE void clearDrafts();
  Q_INVOKABLE void refreshPeers();
  Q_INVOKABLE void useCode();
  Q_INVOKABLE void sendToPeer(const QString& peerID);
  // The queued drafts go to this device; with nothing queued, the select-content-first modal
  // names it.
  void sendToNearby(const quicktransfer::NearbyPeer& peer);
  // Opens the select-content-first modal, naming the device when `target` is not empty.
  void openSelectFirst(const QString& target);
  Q_INVOKABLE void toggleTrust(const QString& peerID);
  // The modals' confirm buttons: true when done (the modal closes), false after a toast.
  Q_INVOKABLE bool confirmText();
  Q_INVOKABLE bool confirmCode();
  Q_INVOKABLE void cancelSend();
  // Goes on with an interrupted send from its history record, when the record can still be
  // resumed and no send runs; true when it started.
  bool resumeRecord(const QString& historyID);
  // The finished stage's Resume: the send it shows, again.
  Q_INVOKABLE void resumeSend();
  Q_INVOKABLE void dismissSession();

  const appmodel::SendController& controller() const { return controller_; }

 signals:
  void draftsChanged();
  void stageChanged();
  void modalsChanged();

 private:
  void onEvents(const std::vector<quicktransfer::EngineEvent>& events);
  void update();
  void toast(const QString& text);
  const quicktransfer::NearbyPeer* findPeer(const QString& id) const;
  // The outbound record by its id while it can be resumed.
  std::optional<quicktransfer::HistoryRecord> resumableRecord(const std::string& historyID) const;

  ScreenContext& ctx_;
  appmodel::SendController controller_;
  QThreadPool pathWorker_;  // one thread: batches keep the order they were given in
  int pathBatches_ = 0;
  RowsModel drafts_{{QStringLiteral("id")}, QStringLiteral("id")};
  QString queueHeader_;
  RowsModel peers_{{QStringLiteral("id")}, QStringLiteral("id")};
  bool stageVisible_ = false;
  QVariantMap stage_;
  bool sending_ = false;
  QString busyText_;
  bool textModalOpen_ = false;
  bool sendCodeOpen_ = false;
  bool selectFirstOpen_ = false;
  QString textDraftInput_;
  QString sendCodeInput_;
  QString selectFirstTarget_;
};

}  // namespace kestrava::desktop
