// Turning a stage's computed figures into what TransferStage.qml binds to.
#include "desktop/transfer_stage_view.hpp"

#include <QVariantList>

#include "appmodel/app_model.hpp"
#include "common/format_bytes.hpp"
#include "common/strings.hpp"
#include "desktop/item_kind_role.hpp"
#include "desktop/screen_context.hpp"
#include "desktop/stage_looks.hpp"

namespace kestrava::desktop {

namespace {

// Each pill becomes a {text, tone} map in the list's order. The tone crosses to QML as its plain
// integer value, and an empty list gives an empty QVariantList.
QVariantList pills(const std::vector<appmodel::StagePill>& list) {
  QVariantList out;
  for (const auto& p : list) {
    out.append(QVariantMap{{"text", QString::fromStdString(p.text)},
                           {"tone", static_cast<int>(p.tone)}});
  }
  return out;
}

}  // namespace

QVariantMap StageMap(const ScreenContext& ctx, const StageHeading& heading,
                     const appmodel::StageInput& in, double speedBps) {
  // The last argument is the opposite of the heading's flag: ComputeStage is told whether the
  // stage is inbound, so an outbound heading passes false.
  const appmodel::StageView v = appmodel::ComputeStage(in, speedBps, !heading.outbound);
  const std::optional<appmodel::StagePill> resumed = appmodel::ResumePill(in, ctx.language().toStdString());
  QVariantList rows;
  for (std::size_t i = 0; i < in.rows.size(); ++i) {
    const auto& row = in.rows[i];
    // Rows and snapshots are paired by index, so ComputeStage has to return one snapshot per input
    // row in the same order; a shorter list would be read past its end.
    const auto& snap = v.snapshots.items[i];
    // The reveal flag needs three things at once: an inbound stage, a completed transfer and a
    // non-empty saved path.
    rows.append(QVariantMap{
        {"id", QString::fromStdString(row.ID)},
        {"kind", ItemKindRole(row.Kind)},
        {"label", QString::fromStdString(row.Name)},
        {"sizeText", QString::fromStdString(common::FormatBytes(row.SizeBytes))},
        {"state", ItemLookOf(snap.state)},
        {"pct", snap.pct},
        {"fraction", snap.fraction},
        {"savedPath", QString::fromStdString(row.SavedPath)},
        {"reveal", !heading.outbound && in.completed && !row.SavedPath.empty()},
    });
  }
  // QML looks these keys up by name, so renaming one here means changing its bindings too. An
  // absent resumed pill becomes an empty map, and reconnecting turns true from attempt 1 on.
  return QVariantMap{
      {"keyPrefix", heading.keyPrefix},
      {"outbound", heading.outbound},
      {"title", heading.title},
      {"status", heading.status},
      {"look", StageLookOf(v.look)},
      {"percentText", QString::fromStdString(appmodel::PercentText(v.percent))},
      {"preparing", in.preparing},
      {"fraction", v.fraction},
      {"leftPills", pills(v.leftPills)},
      {"rightPills", pills(v.rightPills)},
      {"resumedPill", resumed ? QVariantMap{{"text", QString::fromStdString(resumed->text)},
                                            {"tone", static_cast<int>(resumed->tone)}}
                              : QVariantMap{}},
      {"reconnecting", in.attempt > 0},
      {"summary", ctx.t("incomingSummary",
                        {{"count", static_cast<int>(in.rows.size())},
                         {"size", QString::fromStdString(common::FormatBytes(in.total))}})},
      {"rows", rows},
      {"showCancel", v.showCancel},
      {"showOpenFolder", v.showOpenFolder},
      {"showDone", v.showDone},
      {"showResume", v.showResume},
      {"receiveFolder", QString::fromStdString(in.receiveFolder)},
  };
}

QVariantMap InboundStageMap(const ScreenContext& ctx, const QString& sessionID,
                            const QString& receiveFolder, std::int64_t resumedAt) {
  const appmodel::TransferEntry* t =
      ctx.model().FindTransfer(quicktransfer::Direction::kInbound, sessionID.toStdString());
  // An unknown session ends here with an empty map, before the pointer is used.
  if (!t) return {};
  const appmodel::StageInput in = appmodel::InboundStageInput(
      *t, ctx.t("btnEnterText").toStdString(), receiveFolder.toStdString(), resumedAt);
  // An empty key means there is no catalogue text for this status, and the transfer's own reason
  // is shown untranslated instead.
  const std::string_view key = appmodel::InboundStatusKey(*t);
  // Trimming comes before the empty check below, so a name made only of spaces also falls back to
  // "Device".
  const std::string peer(common::TrimSpace(t->peerName));
  StageHeading heading{
      QStringLiteral("inbound-") + sessionID, false,
      ctx.t("historyReceivedFrom", {{"peer", QString::fromStdString(peer.empty() ? "Device" : peer)}}),
      key.empty() ? QString::fromStdString(t->reason) : ctx.t(QString::fromUtf8(key.data(), key.size()))};
  return StageMap(ctx, heading, in, t->bytesPerSecond);
}

}  // namespace kestrava::desktop
