// History states: their texts both ways, and a state or item kind the file names that this
// version lacks.
#include "quicktransfer/history/history_record.hpp"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace kestrava::quicktransfer {
namespace {

// Each known state goes through both conversions, then two decoded files check that an
// unrecognised text survives in the record next to the kUnknown value.
TEST(HistoryRecordJSON, StatesConvertBothWaysAndUnknownOnesAreKeptAsWritten) {
  const std::pair<HistoryState, std::string_view> table[] = {
      {HistoryState::kWaiting, "WAITING"},         {HistoryState::kRunning, "RUNNING"},
      {HistoryState::kCompleted, "COMPLETED"},     {HistoryState::kFailed, "FAILED"},
      {HistoryState::kRejected, "REJECTED"},       {HistoryState::kCancelled, "CANCELLED"},
      {HistoryState::kInterrupted, "INTERRUPTED"},
  };
  // The text also decides what Active must answer: WAITING and RUNNING count as active, the other
  // five as finished.
  for (const auto& [state, text] : table) {
    EXPECT_EQ(HistoryStateText(state), text);
    EXPECT_EQ(HistoryStateFromText(text), state) << text;
    EXPECT_EQ(Active(state), text == "WAITING" || text == "RUNNING") << text;
  }
  // Matching is exact, with no case folding or trimming, so "completed" and "COMPLETED " with its
  // trailing space give no state.
  for (std::string_view unknown : {"", "PAUSED", "completed", "COMPLETED "}) {
    EXPECT_EQ(HistoryStateFromText(unknown), std::nullopt) << unknown;
  }
  // The enum value alone has no text to offer, so the original wording has to come from the
  // record's own StateText().
  EXPECT_EQ(HistoryStateText(HistoryState::kUnknown), "");
  EXPECT_FALSE(Active(HistoryState::kUnknown));

  // A state from a newer version (or none at all) reads as finished and is written back as read.
  const std::string file = R"([
  {
    "id": "p",
    "outbound": false,
    "peerName": "",
    "sessionId": "",
    "items": [],
    "state": "PAUSED",
    "confirmedBytes": 0,
    "totalBytes": 0,
    "updatedAtMilli": 2
  },
  {
    "id": "n",
    "outbound": false,
    "peerName": "",
    "sessionId": "",
    "items": [],
    "state": "",
    "confirmedBytes": 0,
    "totalBytes": 0,
    "updatedAtMilli": 1
  }
])";
  auto back = DecodeHistoryRecords(file);
  ASSERT_TRUE(back);
  ASSERT_EQ(back->size(), 2u);
  EXPECT_EQ((*back)[0].State, HistoryState::kUnknown);
  EXPECT_EQ((*back)[0].StateText(), "PAUSED");
  EXPECT_EQ((*back)[1].State, HistoryState::kUnknown);
  // The comparison is byte for byte, so the indentation and key order of the literal above are
  // part of the check. Encoding PAUSED as an empty text would lose what was read.
  EXPECT_EQ(EncodeHistoryRecords({&(*back)[0], &(*back)[1]}), file);
  // A record with nothing but an id still decodes; the missing state gives the same result as an
  // empty one.
  auto absent = DecodeHistoryRecords(R"([{"id":"a"}])");
  ASSERT_TRUE(absent);
  EXPECT_EQ((*absent)[0].State, HistoryState::kUnknown) << "no state key";
  EXPECT_EQ((*absent)[0].StateText(), "");
}

// One item has a known kind, one an unknown text and one an empty text, and all three must come
// back unchanged from a decode followed by an encode.
TEST(HistoryRecordJSON, ItemKindsAreReadAndUnknownOnesAreKeptAsWritten) {
  const std::string file = R"([
  {
    "id": "k",
    "outbound": true,
    "peerName": "",
    "sessionId": "",
    "items": [
      {
        "transferId": "a",
        "kind": "folder",
        "name": "photos",
        "sizeBytes": 0
      },
      {
        "transferId": "b",
        "kind": "zip",
        "name": "z",
        "sizeBytes": 0
      },
      {
        "transferId": "c",
        "kind": "",
        "name": "e",
        "sizeBytes": 0
      }
    ],
    "state": "COMPLETED",
    "confirmedBytes": 0,
    "totalBytes": 0,
    "updatedAtMilli": 1
  }
])";
  auto back = DecodeHistoryRecords(file);
  ASSERT_TRUE(back) << back.error().Text();
  const std::vector<HistoryItem>& items = back->at(0).Items;
  ASSERT_EQ(items.size(), 3u);
  EXPECT_EQ(items[0].Kind, ItemKind::kFolder);
  // UnknownKind stays empty for a recognised kind, so the text has one source: the enum value.
  EXPECT_EQ(items[0].UnknownKind, "");
  EXPECT_EQ(items[1].Kind, ItemKind::kUnknown);
  EXPECT_EQ(items[1].KindText(), "zip");
  EXPECT_EQ(items[2].Kind, ItemKind::kUnknown);
  EXPECT_EQ(items[2].KindText(), "");
  // The third item's empty kind must be written as an empty value; leaving the key out would break
  // this match.
  EXPECT_EQ(EncodeHistoryRecords({&back->at(0)}), file);

  auto absent = DecodeHistoryRecords(R"([{"id":"a","items":[{"transferId":"t"}]}])");
  ASSERT_TRUE(absent);
  EXPECT_EQ((*absent)[0].Items.at(0).Kind, ItemKind::kUnknown) << "no kind key";
  EXPECT_EQ((*absent)[0].Items.at(0).KindText(), "");
}

// The resume mark is written only when set and read back; a file without it (every older file)
// reads as not resumable, and only an interrupted record within its time counts.
TEST(HistoryRecordJSON, ResumeMarkIsOptionalAndOnlyAnInterruptedRecordInTimeIsResumable) {
  HistoryRecord r;
  r.ID = "r";
  r.State = HistoryState::kInterrupted;
  r.ErrorMessage = "gone";
  const std::string plain = EncodeHistoryRecords({&r});
  // A mark of 0 means not set, and the key is then left out altogether.
  EXPECT_EQ(plain.find("resumableUntilMilli"), std::string::npos);
  r.ResumableUntilMilli = 5'000;
  const std::string marked = EncodeHistoryRecords({&r});
  // This pins the position of the key directly after errorMessage, as well as its four-space
  // indentation.
  EXPECT_NE(marked.find("\"errorMessage\": \"gone\",\n    \"resumableUntilMilli\": 5000"),
            std::string::npos)
      << marked;
  auto back = DecodeHistoryRecords(marked);
  ASSERT_TRUE(back) << back.error().Text();
  EXPECT_EQ(back->at(0), r);
  auto old = DecodeHistoryRecords(plain);
  ASSERT_TRUE(old);
  EXPECT_EQ(old->at(0).ResumableUntilMilli, 0);
  // A mark of the wrong type fails the whole decode; it is not read as 0.
  EXPECT_FALSE(DecodeHistoryRecords(R"([{"id":"a","resumableUntilMilli":"soon"}])"));

  // The end time is exclusive: with a mark of 5000, time 4999 is still resumable and 5000 is not.
  EXPECT_TRUE(r.Resumable(4'999));
  EXPECT_FALSE(r.Resumable(5'000));
  HistoryRecord done = r;
  done.State = HistoryState::kCompleted;
  // Time 0 is well before the mark of 5000, so the state alone makes this record not resumable.
  EXPECT_FALSE(done.Resumable(0));
}

}  // namespace
}  // namespace kestrava::quicktransfer
