// The offer sheet's rules: item rows and the "more" count, the accept decision and its label,
// the Keep Both pill, the conflict control, the trust check box and the line of an offer that
// continues from kept bytes.
#include "appmodel/offer_sheet.hpp"

#include <gtest/gtest.h>

namespace kestrava::appmodel {
namespace {

namespace qt = quicktransfer;

using K = qt::ItemKind;

// Only these three fields are set. Items is left alone, so a result used directly describes a
// single item; batchOf fills in the children itself.
qt::Manifest item(K kind, std::string name, std::int64_t size) {
  qt::Manifest m;
  m.Kind = kind;
  m.Name = std::move(name);
  m.SizeBytes = size;
  return m;
}

// Child i is named "f" plus i and holds i + 1 bytes, so no two rows are alike and a wrong order or
// a repeated row shows up. The batch size is the sum of the children: batchOf(3) gives 1 + 2 + 3 =
// 6.
qt::Manifest batchOf(std::size_t n) {
  qt::Manifest batch = item(K::kBatch, "batch", 0);
  // Items must hold a list before the loop can push into it. With n of 0 the batch has an empty
  // list rather than none.
  batch.Items.emplace();
  for (std::size_t i = 0; i < n; ++i) {
    batch.Items->push_back(item(K::kFile, "f" + std::to_string(i), static_cast<std::int64_t>(i + 1)));
    batch.SizeBytes += static_cast<std::int64_t>(i + 1);
  }
  return batch;
}

TEST(OfferItemsTest, ListsAtMostFiveRowsAndCountsTheRest) {
  struct Case {
    std::size_t items, rows, more;
  };
  // The cases stand on both sides of the limit: five items still fill five rows with nothing over,
  // six are the first to leave one over, and 1000 leave 1000 - 5 = 995.
  for (const Case& c : {Case{1, 1, 0}, Case{5, 5, 0}, Case{6, 5, 1}, Case{7, 5, 2}, Case{1000, 5, 995}}) {
    const OfferItemList list = OfferItems(batchOf(c.items));
    EXPECT_EQ(list.rows.size(), c.rows) << c.items;
    EXPECT_EQ(list.moreCount, c.more) << c.items;
    // itemCount is the size of the whole batch, not of the visible part: seven items give five
    // rows, a moreCount of 2 and an itemCount of 7.
    EXPECT_EQ(list.itemCount, c.items) << c.items;
    // The rows are the first children in batch order, not the largest or the latest.
    for (std::size_t i = 0; i < list.rows.size(); ++i)
      EXPECT_EQ(list.rows[i], (OfferItemRow{K::kFile, "f" + std::to_string(i), static_cast<std::int64_t>(i + 1)}));
  }
}

// A manifest that is not a batch becomes one row made from its own kind, name and size.
TEST(OfferItemsTest, ASingleItemIsItsOwnRowAndATextHasNoName) {
  const OfferItemList file = OfferItems(item(K::kFile, "report.pdf", 2048));
  ASSERT_EQ(file.rows.size(), 1u);
  EXPECT_EQ(file.rows[0], (OfferItemRow{K::kFile, "report.pdf", 2048}));
  EXPECT_EQ(file.itemCount, 1u);

  // A folder stays one row with its total size; it is not opened up into its contents.
  const OfferItemList folder = OfferItems(item(K::kFolder, "photos", 900));
  EXPECT_EQ(folder.rows.at(0), (OfferItemRow{K::kFolder, "photos", 900}));

  qt::Manifest batch = batchOf(1);
  // The text item is given a name on purpose: the empty name expected below then shows that the
  // name is dropped because of the kind, not because there was none. Its size is kept.
  batch.Items->push_back(item(K::kText, "note.txt", 12));
  const OfferItemList mixed = OfferItems(batch);
  ASSERT_EQ(mixed.rows.size(), 2u);
  EXPECT_EQ(mixed.rows[1], (OfferItemRow{K::kText, "", 12})) << "a text row shows the word for text";
}

// Three inputs decide together: the decision is to replace only when there are conflicts, all of
// them may be replaced and the user chose it. Any other combination falls back to keeping both.
TEST(AcceptActionTest, ReplacesOnlyWithConflictsThatMayAllBeReplacedAndTheUsersChoice) {
  struct Case {
    bool conflicts, canReplaceAll;
    qt::ConflictDecision choice;
    qt::ConflictDecision decision;
    std::string_view label;
    bool keepBothPill;
    ConflictControl control;
  };
  using enum ConflictControl;
  // Within this test K is the keep-both decision and hides the file-wide alias K for item kinds.
  const qt::ConflictDecision K = qt::ConflictDecision::kKeepBoth;
  const qt::ConflictDecision R = qt::ConflictDecision::kReplace;
  for (const Case& c : {
           Case{false, true, K, K, "btnAccept", true, kNone},
           Case{false, true, R, K, "btnAccept", true, kNone},  // a stale choice without conflicts
           Case{true, true, K, K, "btnAccept", true, kSegmented},
           Case{true, true, R, R, "conflictReplace", false, kSegmented},
           Case{true, false, K, K, "btnAccept", true, kFoldersPreservedNote},
           Case{true, false, R, K, "btnAccept", false, kFoldersPreservedNote},
       }) {
    const AcceptAction a = AcceptActionFor(c.conflicts, c.canReplaceAll, c.choice);
    SCOPED_TRACE(testing::Message() << c.conflicts << c.canReplaceAll
                                    << qt::ConflictDecisionText(c.choice));
    EXPECT_EQ(a.decision, c.decision);
    EXPECT_EQ(a.labelKey, c.label);
    // The pill depends on the conflicts and the raw choice alone, not on canReplaceAll. That is
    // why the last two rows share a decision but differ here.
    EXPECT_EQ(ShowsKeepBothPill(c.conflicts, c.choice), c.keepBothPill);
    // The control does not take the choice, so picking an option cannot make the control itself
    // change or vanish.
    EXPECT_EQ(ConflictControlFor(c.conflicts, c.canReplaceAll), c.control);
  }
}

TEST(TrustCheckboxTest, OnlyAVerifiedUntrustedSenderIsOfferedTrustAndOnlyATickTrusts) {
  const std::string cert(64, 'a');
  EXPECT_TRUE(ShowsTrustCheckbox(cert, false));
  EXPECT_FALSE(ShowsTrustCheckbox(cert, true)) << "already trusted";
  EXPECT_FALSE(ShowsTrustCheckbox("", false)) << "the sender proof did not verify";
  // Trust needs both the tick and a certificate. A tick without a certificate has nothing to
  // attach to and is ignored.
  EXPECT_TRUE(TrustsOnAccept(true, cert));
  EXPECT_FALSE(TrustsOnAccept(false, cert));
  EXPECT_FALSE(TrustsOnAccept(true, ""));
}

TEST(OfferResumeLineTest, SaysWhereAnOfferContinuesInTheInterfaceLanguage) {
  struct Row {
    const char* why;
    const char* locale;
    std::int64_t size, kept;
    std::string want;
  };
  // The share is kept bytes over size: 425 of 1000 is 42.5% and rounds up to 43, while 999 of 1000
  // is 99.9% and is held at 99 instead of rounding to 100. One kept byte still gives a line, at
  // 0%, but no kept bytes give none. A size of 0 gives no line, as there is nothing to divide by.
  const Row rows[] = {
      {"a fresh offer says nothing", "en", 1000, 0, ""},
      {"kept bytes: the share of the size", "en", 1000, 420, "Continues at 42% of the size"},
      {"rounded to the nearest", "en", 1000, 425, "Continues at 43% of the size"},
      {"short of the end never reads 100", "en", 1000, 999, "Continues at 99% of the size"},
      {"a sliver reads 0", "en", 1000, 1, "Continues at 0% of the size"},
      {"no size to measure against", "en", 0, 10, ""},
      {"German", "de", 1000, 420, "Wird bei 42% der Größe fortgesetzt"},
      {"Japanese", "ja", 1000, 420, "サイズの 42% から続行します"},
      {"Arabic", "ar", 1000, 420, "يُستكمل من 42% من الحجم"},
  };
  for (const Row& r : rows) {
    qt::PendingOffer offer;
    offer.Manifest = item(K::kFile, "video.mov", r.size);
    offer.ResumeOffset = r.kept;
    // The locale is passed in, so the rows can change language without touching the current
    // locale.
    EXPECT_EQ(OfferResumeLine(r.locale, offer), r.want) << r.why;
  }
}

}  // namespace
}  // namespace kestrava::appmodel
