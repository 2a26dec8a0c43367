// The Receive screen's state and actions: the ready layout's radar and device, one sheet per
// waiting offer with the user's conflict and trust choices, received-text cards, the connection
// code and network info modals, and a click on a nearby device.
#pragma once

#include <QObject>
#include <QThreadPool>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>
#include <functional>
#include <map>
#include <string>

#include "desktop/rows_model.hpp"
#include "quicktransfer/nearby_peer.hpp"

namespace kestrava::desktop {

class ScreenContext;

class ReceiveScreen : public QObject {
  Q_OBJECT
  // Named apart from the tab's QML file, ReceiveScreen.qml.
  QML_NAMED_ELEMENT(ReceiveScreenState)
  QML_UNCREATABLE("owned by the app record")
  // "ready" or "progress".
  Q_PROPERTY(QString view READ view NOTIFY layoutChanged)
  Q_PROPERTY(bool bodyScrolls READ bodyScrolls NOTIFY layoutChanged)
  Q_PROPERTY(bool live READ live NOTIFY layoutChanged)
  Q_PROPERTY(QString deviceName READ deviceName NOTIFY layoutChanged)
  // One row per waiting offer, oldest first (see updateOffers in the source for the fields).
  Q_PROPERTY(kestrava::desktop::RowsModel* offers READ offersModel CONSTANT)
  Q_PROPERTY(kestrava::desktop::RowsModel* texts READ textsModel CONSTANT)
  // Radar peers: {ID, Name, Sub, Icon}.
  Q_PROPERTY(QVariantList peers READ peers NOTIFY peersChanged)
  // The inbound stages the progress view shows: {sessionID, receiveDir, stage} per running
  // receive in the receiver's order, or the last completed one alone; `stage` is the map
  // TransferStage.qml draws.
  Q_PROPERTY(kestrava::desktop::RowsModel* stages READ stagesModel CONSTANT)
  Q_PROPERTY(bool codeModalOpen READ codeModalOpen NOTIFY codeChanged)
  Q_PROPERTY(QString pinDisplay READ pinDisplay NOTIFY codeChanged)
  Q_PROPERTY(QVariantList qrModules READ qrModules NOTIFY codeChanged)
  Q_PROPERTY(QString codeError READ codeError NOTIFY codeChanged)
  Q_PROPERTY(bool infoModalOpen READ infoModalOpen NOTIFY infoChanged)
  Q_PROPERTY(QString lanAddress READ lanAddress NOTIFY infoChanged)
  Q_PROPERTY(QString port READ port NOTIFY infoChanged)
  Q_PROPERTY(QString receiveDir READ receiveDir NOTIFY infoChanged)
  Q_PROPERTY(QString receiveDirName READ receiveDirName NOTIFY infoChanged)

 public:
  // What a click on a nearby device does: the app sends the queued drafts to it, or asks for
  // content (the Send screen's queue, picker and modal).
  using RadarHandler = std::function<void(const quicktransfer::NearbyPeer&)>;
  ReceiveScreen(ScreenContext& ctx, RadarHandler onRadarPeer, QObject* parent = nullptr);
  ~ReceiveScreen() override;  // waits for its background work

  QString view() const { return view_; }
  bool bodyScrolls() const { return bodyScrolls_; }
  bool live() const { return live_; }
  QString deviceName() const { return deviceName_; }
  QVariantList offers() const { return offers_.rows(); }
  QVariantList texts() const { return texts_.rows(); }
  QVariantList peers() const { return peers_; }
  QVariantList stages() const { return stages_.rows(); }
  RowsModel* offersModel() { return &offers_; }
  RowsModel* textsModel() { return &texts_; }
  RowsModel* stagesModel() { return &stages_; }
  bool codeModalOpen() const { return codeModalOpen_; }
  QString pinDisplay() const { return pinDisplay_; }
  QVariantList qrModules() const { return qrModules_; }
  QString codeError() const { return codeError_; }
  bool infoModalOpen() const { return infoModalOpen_; }
  QString lanAddress() const { return lanAddress_; }
  QString port() const { return port_; }
  QString receiveDir() const { return receiveDir_; }
  QString receiveDirName() const { return receiveDirName_; }
  // The connection code that the modal shows (not drawn; the PIN and QR stand for it).
  QString generatedCode() const { return generatedCode_; }

  // The offer sheet.
  Q_INVOKABLE void setConflictChoice(const QString& sessionID, int index);
  Q_INVOKABLE void setTrustChoice(const QString& sessionID, bool ticked);
  Q_INVOKABLE void accept(const QString& sessionID);
  Q_INVOKABLE void decline(const QString& sessionID);
  // Inbound stages: Cancel of a running one, Done of the summary.
  Q_INVOKABLE void cancelReceive(const QString& sessionID);
  Q_INVOKABLE void dismissSummary();
  // Received-text cards.
  Q_INVOKABLE void dismissText(const QString& id);
  Q_INVOKABLE void openLink(const QString& id);
  Q_INVOKABLE void copyText(const QString& id);
  // Modals.
  Q_INVOKABLE void openConnectionCodeModal();
  Q_INVOKABLE void closeCodeModal();
  Q_INVOKABLE void copyCode();
  Q_INVOKABLE void openInfoModal();
  Q_INVOKABLE void closeInfoModal();
  // The i-th peer shown on the radar; an index outside the nearby list is ignored.
  Q_INVOKABLE void radarPeerClicked(int index);

  // Where slow work runs (issuing a code: crypto and an interface look-up); a thread pool the
  // screen owns unless tests hand the job elsewhere. The job posts its result back itself.
  using WorkRunner = std::function<void(std::function<void()>)>;
  void setWorkRunner(WorkRunner runner) { runner_ = std::move(runner); }

  // Reads the model and the engine again (after every refresh of the app record).
  void update();

 signals:
  void layoutChanged();
  void peersChanged();
  void codeChanged();
  void infoChanged();
  // A web link a received text asked to open (tests watch it; the live app opens it too).
  void linkOpened(const QString& url);

 private:
  void updateOffers();
  void updateTexts();
  void updateInfo();
  void codeIssued(int serial, const QString& code, const QString& pin, const QVariantList& qr,
                  const QString& error);
  QString msg(const char* key, const QVariantMap& args = {}) const;

  ScreenContext& ctx_;
  RadarHandler onRadarPeer_;
  QThreadPool pool_;
  WorkRunner runner_;
  std::map<std::string, bool> trustChoice_;  // by session id

  QString view_ = QStringLiteral("ready");
  bool bodyScrolls_ = false;
  bool live_ = false;
  QString deviceName_;
  RowsModel offers_{{QStringLiteral("sessionID")}, QStringLiteral("sessionID")};
  RowsModel texts_{{QStringLiteral("id")}, QStringLiteral("id")};
  RowsModel stages_{{QStringLiteral("sessionID"), QStringLiteral("receiveDir"), QStringLiteral("stage")},
                    QStringLiteral("sessionID")};
  QVariantList peers_;
  bool codeModalOpen_ = false;
  int codeSerial_ = 0;
  QString generatedCode_, pinDisplay_, codeError_;
  QVariantList qrModules_;
  bool infoModalOpen_ = false;
  QString lanAddress_, port_, receiveDir_, receiveDirName_;
};

// A received text's time as local 24-hour "HH:MM".
QString ReceivedTimeLabel(std::int64_t unixMillis);

}  // namespace kestrava::desktop
