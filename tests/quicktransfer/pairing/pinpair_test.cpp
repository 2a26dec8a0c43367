// PIN pairing: spelling, derivation against independently computed values, sealing and opening,
// the QR grid, and the UDP responder and query on loopback and between test hosts.
#include "quicktransfer/pairing/pinpair.hpp"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <set>
#include <string>

#include "common/base64.hpp"
#include "common/hex.hpp"
#include "common/strings.hpp"
#include "quicktransfer/internal/cancel_token.hpp"
#include "quicktransfer/engine.hpp"
#include "quicktransfer/engine_environment.hpp"
#include "quicktransfer/pairing/invitation.hpp"
#include "quicktransfer/pairing/pin_query.hpp"
#include "quicktransfer/pairing/pin_responder.hpp"
#include "quicktransfer/receive/receiver.hpp"
#include "quicktransfer/wire/patterns.hpp"
#include "support/netns.hpp"
#include "support/temp_dir.hpp"
#include "sysplatform/netif/netif.hpp"

namespace kestrava::quicktransfer {
namespace {

// Follows a PIN through the whole pairing path: its digits are normalized and hashed into a room
// name and a key, the key seals an invitation, and a UDP responder hands the sealed payload to
// whoever asks for that room. The first tests check each step on fixed values without a network.
// The later ones open sockets and therefore begin with KESTRAVA_REQUIRE_ISOLATION. There a room
// has to be registered before it is asked for, and the payload is opened with the same PIN that
// named the room. The last tests let a running engine issue the code and the PIN itself.
const std::string kCert(64, 'a');
// Both strings are 64 lower-case hex digits, the length of a SHA-256 digest in hex; the different
// letters keep the two fields apart in a parsed invitation.
const std::string kToken(64, 'b');

// Uses EXPECT because ASSERT can't be used in a function that returns a value. If formatting
// fails, the test is marked failed and carries on with an empty string.
std::string validCode(std::string_view host = "192.168.1.20", int port = 40123) {
  auto code = FormatInvitation(host, port, kCert, kToken);
  EXPECT_TRUE(code.has_value());
  return code.value_or("");
}

// ---- PIN spelling and generation ----

TEST(NormalizeSixDigits, Spellings) {
  struct Row {
    const char* reason;
    std::string input;
    // The expected text is compared for refused rows too: separators are removed whether or not
    // six digits remain, and other characters stay in place.
    std::string text;
    bool valid;
  };
  // For example "1-2 3", a no-break space, "4", a tab and "5-6" lose five separators and leave
  // 123456, while the underscore in "123_456" stays and makes the input invalid. Full-width digits
  // are not converted to ASCII ones.
  const Row rows[] = {
      {"bare digits", "123456", "123456", true},
      {"surrounding white space", " \t123456\n ", "123456", true},
      {"surrounding ideographic space", "\u3000123456\u3000", "123456", true},
      {"space in the middle", "123 456", "123456", true},
      {"hyphen in the middle", "123-456", "123456", true},
      {"tabs between digits", "1\t2\t3456", "123456", true},
      {"no-break space", "123\u00A0456", "123456", true},
      {"separators everywhere", "1-2 3\u00A04\t5-6", "123456", true},
      {"leading zero", "012345", "012345", true},
      {"five digits", "12345", "12345", false},
      {"seven digits", "1234567", "1234567", false},
      {"a letter", "12a456", "12a456", false},
      {"underscore is not a separator", "123_456", "123_456", false},
      {"full-width digits", "\uFF11\uFF12\uFF13\uFF14\uFF15\uFF16",
       "\uFF11\uFF12\uFF13\uFF14\uFF15\uFF16", false},
      {"empty", "", "", false},
  };
  for (const Row& r : rows) {
    const NormalizedPIN n = NormalizeSixDigits(r.input);
    EXPECT_EQ(n.Text, r.text) << r.reason;
    EXPECT_EQ(n.Valid, r.valid) << r.reason;
  }
}

// The remainder lies in 0 to 899999, so adding 100000 gives 100000 to 999999. For 4294967295 the
// remainder is 4294967295 - 4772 * 900000 = 167295, hence 267295.
TEST(GenerateSixDigitPin, RandomValueMapping) {
  // n mod 900000 + 100000, computed independently.
  const std::pair<std::uint32_t, const char*> rows[] = {
      {0, "100000"},      {1, "100001"},           {899999, "999999"},
      {900000, "100000"}, {4294967295u, "267295"}, {0x01020304, "809060"},
  };
  for (const auto& [n, want] : rows) EXPECT_EQ(pinFromRandom(n), want) << n;
}

TEST(GenerateSixDigitPin, AlwaysSixDigitsWithoutLeadingZero) {
  for (int i = 0; i < 200; ++i) {
    auto pin = GenerateSixDigitPin();
    ASSERT_TRUE(pin.has_value());
    ASSERT_TRUE(NormalizeSixDigits(*pin).Valid) << *pin;
    // Needed besides the validity check, because NormalizeSixDigits accepts a leading zero, as in
    // 012345.
    ASSERT_NE((*pin)[0], '0') << *pin;
  }
}

// ---- Derivation ----

TEST(DerivePairRoomAndKey, MatchesIndependentlyComputedValues) {
  // SHA-256 of the labels and digits, computed with Python's hashlib.
  struct Row {
    const char* pin;
    const char* room;
    const char* key;
  };
  // 000000 is a valid input here although the generator never yields a PIN below 100000:
  // derivation asks only for six digits.
  const Row rows[] = {
      {"123456", "3ddf1714b07c2887cf63ff9e4449c751",
       "01c3a8edf322e87f054f32d87007c3b6d0eb4c32c79b7163a95cec29d4c5e004"},
      {"000000", "3ea3b02dd63a48b66555359a8298af49",
       "320d9c33bd07ef935d6415d225124669c93cffba708e85ce6fe5dd6bc62e4d38"},
      {"987654", "c693bfb92e9b55f42e3039b141400b25",
       "d509b079ea21f4ebbeef8ae528c93cc2f987baf6f00915c7f8793dfcfce6b292"},
      {"100000", "fa6ddba2dcb354c8df380dabd8bb47cd",
       "9f139e7581d22481dd9d09575ac073d831af61ab953293e443f5a7f3370609de"},
  };
  for (const Row& r : rows) {
    auto rk = DerivePairRoomAndKey(r.pin);
    ASSERT_TRUE(rk.has_value()) << r.pin;
    EXPECT_EQ(rk->Room, r.room) << r.pin;
    // The key is held as raw bytes, 32 of them for the 64 hex digits in the table, whereas the
    // room is already hex text.
    EXPECT_EQ(common::HexEncode(rk->Key), r.key) << r.pin;
  }
}

// Derivation normalizes its input first. Two people who write the same PIN with different
// separators must reach the same room, or the query would never find the payload.
TEST(DerivePairRoomAndKey, EverySpellingGivesTheSameRoomAndKey) {
  auto base = DerivePairRoomAndKey("123456");
  ASSERT_TRUE(base.has_value());
  for (const char* spelling : {" 123 456 ", "123-456", "1\t23456", "123\u00A0456"}) {
    auto rk = DerivePairRoomAndKey(spelling);
    ASSERT_TRUE(rk.has_value()) << spelling;
    EXPECT_EQ(rk->Room, base->Room) << spelling;
    EXPECT_EQ(rk->Key, base->Key) << spelling;
  }
  EXPECT_EQ(base->Room.size(), kPinRoomHexLength);
  // Lowering the case must change nothing, so the room holds no capitals. The responder also
  // replies with this spelling when it is asked in capitals.
  EXPECT_EQ(base->Room, common::ToLowerASCII(base->Room));
}

TEST(DerivePairRoomAndKey, RefusesWhatIsNotAPIN) {
  for (const char* input : {"12345", "1234567", "abcdef", ""}) {
    auto rk = DerivePairRoomAndKey(input);
    // ASSERT stops the test here because error() may be read only from a result that failed.
    ASSERT_FALSE(rk.has_value()) << input;
    EXPECT_EQ(rk.error().Text(), "invalid 6-digit connection code") << input;
  }
}

// A label that gains or loses a character would give other rooms and keys for the same PIN, and
// two devices would no longer meet. The length catches that slip; a swapped letter of the same
// length shows up in the tests against independently computed values.
TEST(PinLabels, HaveTheirFixedLengths) {
  EXPECT_EQ(kPinRoomLabel.size(), 22u);
  EXPECT_EQ(kPinKeyLabel.size(), 21u);
  EXPECT_EQ(kPinAADLabel.size(), 21u);
}

// ---- Sealing and opening ----

TEST(PairInvitation, RoundTrip) {
  // An IPv6 host, so that the colons in the address also survive formatting, sealing and parsing.
  const std::string code = validCode("fd00::7", 5555);
  auto sealed = EncryptPairInvitation("246 810", code);
  ASSERT_TRUE(sealed.has_value()) << sealed.error().Text();
  // The sealed result carries the room derived from the PIN, so someone who knows only the PIN can
  // work out which room to ask for.
  EXPECT_EQ(sealed->Room, DerivePairRoomAndKey("246810")->Room);
  EXPECT_TRUE(IsConnectionCodeBody(sealed->Payload));
  // Sealed as "246 810" and opened as "246-810": both normalize to 246810 and so give the same
  // key.
  auto opened = DecryptPairInvitation("246-810", sealed->Payload);
  ASSERT_TRUE(opened.has_value()) << opened.error().Text();
  EXPECT_EQ(*opened, *ParseInvitation(code));
  // A fresh nonce each time.
  EXPECT_NE(EncryptPairInvitation("246810", code)->Payload, sealed->Payload);
}

// A round trip alone would still pass if sealing and opening shared the same mistake. A fixed
// payload from outside pins down the key, the layout and the authenticated label.
TEST(PairInvitation, OpensAPayloadSealedByAnIndependentImplementation) {
  // Sealed with Python's AES-GCM for PIN 123456 with nonce 00 01 .. 0b.
  constexpr std::string_view kPayload =
      "AAECAwQFBgcICQoLhaAxROEhwU27wTHasFuDtGfRJkq9jwunxtmqun1c0K86zDyVaLni5VkDVbK9V9fEzbxuAemjL06u"
      "CctM2EuBbYcrE2cGjV4CfpzMJ8toMX2Fgkify3Ph_WHfsXnuChVViLw6QYgrbo0ckieEIcpNEINhG6_fnwbo-rZdUK10"
      "hP7TBXRYC4DiaeLvk9th56Z_ua1E5Y-ab0XZ2A4sQkzxIjBw9ZwQX1GSQi6Zn2xDrYa2f3MSRpY4vI3lN6JA3OpEkWeN"
      "Wr-d6RnDSiam3aND8f8vgTc7NBWbp2i3hdi9-UyAm_mzrJv1TYl_XM7DSMr3EPuMTVvQ-etfDjK8OT65bqXAc9tGeOxT"
      "zCugSUmb7_voSuZx4scZxOp9roKUBiXjVMgswQgdkuTGa_XQ2_cXjUX_Wrk9RpiOPJ1LvEiPelONdpGdMTqzX9JEDpYO"
      "jYCSvi_yLzmJ0cOH6r-KhKJR6U2yY96S";
  auto opened = DecryptPairInvitation("123456", kPayload);
  ASSERT_TRUE(opened.has_value()) << opened.error().Text();
  EXPECT_EQ(opened->Host, "192.168.1.20");
  EXPECT_EQ(opened->Port, 40123);
  std::string ab, cd;
  // The comma makes both appends part of the loop body, so each string ends up with 32 * 2 = 64
  // hex digits.
  for (int i = 0; i < 32; ++i) ab += "ab", cd += "cd";
  EXPECT_EQ(opened->CertificateSHA256, ab);
  EXPECT_EQ(opened->InvitationToken, cd);
  // The padded spelling and surrounding blanks are accepted too.
  std::string padded(kPayload);
  while (padded.size() % 4 != 0) padded += '=';
  EXPECT_TRUE(DecryptPairInvitation("123456", " " + padded + "\n").has_value());
}

TEST(PairInvitation, Refusals) {
  const std::string code = validCode();
  auto sealed = EncryptPairInvitation("123456", code);
  ASSERT_TRUE(sealed.has_value());
  // Decoded so that the rows below can alter a chosen byte and encode the result again, which
  // keeps the Base64 itself valid.
  auto bytes = common::Base64Decode(sealed->Payload, common::Base64Alphabet::kURL,
                                    common::Base64Padding::kUnpadded);
  ASSERT_TRUE(bytes.has_value());
  auto encode = [](std::vector<std::uint8_t> b) {
    return common::Base64Encode(b, common::Base64Alphabet::kURL, common::Base64Padding::kUnpadded);
  };
  // Works on a copy, so each altered payload differs from the sealed one in a single bit. The
  // nonce takes bytes 0 to 11 and the tag stands at the end, so index 20 falls in the ciphertext.
  auto flipped = [&](std::size_t i) {
    auto b = *bytes;
    b[i] ^= 0x01;
    return encode(b);
  };
  struct Row {
    const char* reason;
    std::string pin;
    std::string payload;
    std::string want;
  };
  // The rows also fix the order of the checks: first the PIN, then Base64, then the length, then
  // authentication, and last the sealed text itself. A wrong PIN and a damaged payload share one
  // message because failed authentication can't tell them apart.
  const Row rows[] = {
      {"wrong PIN", "123457", sealed->Payload, "invalid or expired 6-digit connection code"},
      {"altered nonce", "123456", flipped(0), "invalid or expired 6-digit connection code"},
      {"altered ciphertext", "123456", flipped(20), "invalid or expired 6-digit connection code"},
      {"altered tag", "123456", flipped(bytes->size() - 1),
       "invalid or expired 6-digit connection code"},
      {"37 bytes", "123456", encode(std::vector<std::uint8_t>(37, 7)), "pairing payload too short"},
      {"38 bytes of noise", "123456", encode(std::vector<std::uint8_t>(38, 7)),
       "invalid or expired 6-digit connection code"},
      {"not Base64", "123456", "!!!!", "invalid encrypted pairing payload"},
      {"standard alphabet", "123456", "ab+/", "invalid encrypted pairing payload"},
      {"PIN checked first", "12345", "!!!!", "invalid 6-digit connection code"},
      // Authentic, but what it holds is not a code (sealed with Python for PIN 654321).
      {"sealed text is not a code", "654321",
       "AAAAAAAAAAAAAAAAN6ueqrj7lCypMemy8tJfZtgj4iKcm7WUZfbLS4jbkmkJEZukZw",
       "invalid connection code"},
  };
  for (const Row& r : rows) {
    auto opened = DecryptPairInvitation(r.pin, r.payload);
    ASSERT_FALSE(opened.has_value()) << r.reason;
    EXPECT_EQ(opened.error().Text(), r.want) << r.reason;
  }
}

TEST(PairInvitation, SealingRefusesBadCodesAndPINs) {
  // The prefix with nothing after it is not a usable code. Sealing checks the code first, so the
  // mistake is reported to the issuer and not to the person who later types the PIN.
  auto badCode = EncryptPairInvitation("123456", "kestrava-guest-v1:");
  ASSERT_FALSE(badCode.has_value());
  EXPECT_EQ(badCode.error().Text(), "invalid connection code encoding");
  auto badPin = EncryptPairInvitation("12345", validCode());
  ASSERT_FALSE(badPin.has_value());
  EXPECT_EQ(badPin.error().Text(), "invalid 6-digit connection code");
}

// ---- QR ----

TEST(BuildQRMatrix, SquareGridWithFinderPatterns) {
  auto m = BuildQRMatrix(validCode());
  ASSERT_TRUE(m.has_value()) << m.error().Text();
  // ASSERT, because the checks below index rows and columns up to 7 and need a grid of the stated
  // size.
  ASSERT_EQ(m->Modules.size(), static_cast<std::size_t>(m->Size));
  // A QR symbol of version v is 17 + 4v modules wide, so 21, 25 and 29 pass and 22 does not.
  EXPECT_EQ((m->Size - 17) % 4, 0);
  for (const auto& row : m->Modules) ASSERT_EQ(row.size(), static_cast<std::size_t>(m->Size));
  // The top-left finder: a dark ring, a light ring, a dark 3x3 core; then the light separator.
  const auto& g = m->Modules;
  // Each step checks one module on all four sides of the 7x7 finder, and one module of the light
  // row 7 below it.
  for (int i = 0; i < 7; ++i) {
    EXPECT_TRUE(g[0][i] && g[6][i] && g[i][0] && g[i][6]) << i;
    EXPECT_FALSE(g[7][i]) << i;
  }
  // Starts at 1 and stops at 5 because columns 0 and 6 belong to the dark outer ring.
  for (int i = 1; i < 6; ++i) EXPECT_FALSE(g[1][i] || g[5][i]) << i;
  EXPECT_TRUE(g[3][3]);
}

TEST(BuildQRMatrix, UsesLevelMEvenWhenAHigherLevelWouldFit) {
  // "HELLO" fits version 1 at level H, so an encoder that raises the level would not use M.
  // The two level bits of the format information (row 8, columns 0 and 1, masked with 1 and 0)
  // read dark, light for M.
  auto m = BuildQRMatrix("HELLO");
  ASSERT_TRUE(m.has_value());
  // Version 1 is 17 + 4 = 21 modules wide; the format bits read below are those of this smallest
  // symbol.
  EXPECT_EQ(m->Size, 21);
  EXPECT_TRUE(m->Modules[8][0]);
  EXPECT_FALSE(m->Modules[8][1]);
}

TEST(BuildQRMatrix, RefusesTextTooLongForAnySymbol) {
  // Lower-case letters need byte mode, where the largest symbol, version 40, holds 2953 bytes at
  // its lowest correction level. 3000 therefore fits no version at any level.
  auto m = BuildQRMatrix(std::string(3000, 'x'));
  ASSERT_FALSE(m.has_value());
  EXPECT_EQ(m.error().Text(), "text too long for a QR code");
}

// ---- Resolution without the network ----

TEST(ResolveConnectionCode, CodesAndRefusalsThatNeedNoNetwork) {
  CancelToken token;
  const std::string code = validCode();
  // Blanks and line ends around a pasted code are trimmed before it is parsed.
  auto parsed = ResolveConnectionCode(token, " \n" + code + "\r\n", 0);
  ASSERT_TRUE(parsed.has_value()) << parsed.error().Text();
  EXPECT_EQ(*parsed, *ParseInvitation(code));
  // A code's own refusal comes back unchanged.
  auto bad = ResolveConnectionCode(token, "kestrava-guest-v1:abc=", 0);
  ASSERT_FALSE(bad.has_value());
  EXPECT_EQ(bad.error().Text(), "invalid connection code encoding");
  // None of these is six digits or starts with the full prefix; "kestrava-guest-v1" lacks the
  // colon. They get the general message, not the one about 6-digit codes that derivation gives.
  for (const char* input : {"12345", "1234567", "abcdef", "kestrava-guest-v1", ""}) {
    auto r = ResolveConnectionCode(token, input, 0);
    ASSERT_FALSE(r.has_value()) << input;
    EXPECT_EQ(r.error().Text(), "invalid connection code") << input;
  }
}

// ---- UDP: responder and query (only inside an isolated namespace) ----

// A plain UDP socket on loopback with a bounded receive wait.
class Asker {
 public:
  // The socket is not bound to a port; the system assigns one at the first send, and replies come
  // back to it.
  Asker() {
    fd_ = ::socket(AF_INET, SOCK_DGRAM, 0);
    // Five seconds without a datagram make recv fail, so a missing reply fails the test and
    // doesn't hang it.
    timeval tv{5, 0};
    ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  }
  ~Asker() { ::close(fd_); }
  // Takes the port in host byte order, as Port() returns it, and converts it to network order for
  // the address.
  void Send(int port, std::string_view text) {
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(static_cast<std::uint16_t>(port));
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::sendto(fd_, text.data(), text.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
  }
  // Yields nullopt on a timeout or an error, which never equals an expected reply; an empty
  // datagram would give an empty string instead.
  std::optional<std::string> Receive() {
    char buf[2048];
    const ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
    if (n < 0) return std::nullopt;
    return std::string(buf, static_cast<std::size_t>(n));
  }

 private:
  int fd_ = -1;
};

// Reads the result without checking it, so it may be called only with a PIN of six digits.
std::string roomOf(std::string_view pin) { return DerivePairRoomAndKey(pin)->Room; }

TEST(PinPairResponder, AnswersAnUpperCaseRoomInLowerCase) {
  KESTRAVA_REQUIRE_ISOLATION();
  // Port 0 lets the system choose a free port, so the tests don't depend on a fixed one; Port()
  // then tells which it was.
  auto responder = StartPinPairResponder(0);
  ASSERT_NE(responder->Port(), 0);
  const std::string room = roomOf("111222");
  responder->Register(room, "PAYLOAD");
  Asker asker;
  // A query is "KSPIN1?:" and the room; the reply has "!" in place of "?" and adds a colon and the
  // payload.
  asker.Send(responder->Port(), "KSPIN1?:" + common::ToUpperASCII(room));
  EXPECT_EQ(asker.Receive(), "KSPIN1!:" + room + ":PAYLOAD");
  EXPECT_TRUE(responder->Close().has_value());
  // Closing a second time is allowed and succeeds again.
  EXPECT_TRUE(responder->Close().has_value());
}

TEST(PinPairResponder, DropsMalformedAndUnknownQueriesSilently) {
  KESTRAVA_REQUIRE_ISOLATION();
  auto responder = StartPinPairResponder(0);
  const std::string room = roomOf("333444");
  responder->Register(room, "P");
  Asker asker;
  // None of these is answered; the reply to the last query is the first datagram back, and
  // replies go out in the order the queries came.
  for (const std::string& q :
       {"KSPIN1?:" + room.substr(1), "KSPIN1?:" + room + "0", "KSPIN1!:" + room, "kspin1?:" + room,
        "KSPIN1?:" + roomOf("999888"), std::string("hello")}) {
    // In turn these are a room of 31 digits, one of 33, the reply marker in place of the query
    // marker, a lower-case prefix, a well-formed room that nobody registered, and plain text.
    asker.Send(responder->Port(), q);
  }
  // Blanks around a query are trimmed, so this one is answered; had an earlier query drawn a
  // reply, that reply would be read first.
  asker.Send(responder->Port(), "  KSPIN1?:" + room + "\n");
  EXPECT_EQ(asker.Receive(), "KSPIN1!:" + room + ":P");
}

TEST(PinPairResponder, IgnoresAndRemovesAnExpiredRoom) {
  KESTRAVA_REQUIRE_ISOLATION();
  // The responder takes its time from this clock, so the test can pass the lifetime of 120 s
  // without waiting.
  auto clock = std::make_shared<common::ManualClock>();
  auto responder = StartPinPairResponder(0, clock);
  const std::string old = roomOf("100001");
  const std::string fresh = roomOf("100002");
  responder->Register(old, "OLD");
  clock->Advance(std::chrono::seconds(60));
  responder->Register(fresh, "FRESH");
  clock->Advance(std::chrono::seconds(61));  // the first is now 121 s old, the second 61 s
  // Moving the clock removes nothing by itself: the expired room is still counted until a query or
  // a registration comes in.
  ASSERT_EQ(responder->RoomCount(), 2u);
  Asker asker;
  // The expired room is asked for first. Since replies keep the order of the queries, reading
  // FRESH as the first reply shows that this query got none.
  asker.Send(responder->Port(), "KSPIN1?:" + old);
  asker.Send(responder->Port(), "KSPIN1?:" + fresh);
  EXPECT_EQ(asker.Receive(), "KSPIN1!:" + fresh + ":FRESH");
  // Handling the queries has dropped the expired room and left only the fresh one, which is valid
  // until 180 s.
  EXPECT_EQ(responder->RoomCount(), 1u);
}

TEST(PinPairResponder, RegisterPurgesExpiredRoomsAndReplacesTheSameRoom) {
  KESTRAVA_REQUIRE_ISOLATION();
  auto clock = std::make_shared<common::ManualClock>();
  auto responder = StartPinPairResponder(0, clock);
  responder->Register("a", "1");
  // The same room again replaces the entry and does not add a second one, so the count stays at 1.
  responder->Register("a", "2");
  EXPECT_EQ(responder->RoomCount(), 1u);
  clock->Advance(std::chrono::seconds(120));
  responder->Register("b", "3");  // "a" expires at exactly now: not before it, so it stays
  EXPECT_EQ(responder->RoomCount(), 2u);
  clock->Advance(std::chrono::milliseconds(1));
  responder->Register("c", "4");
  // At 120.001 s "a" is past its expiry and is removed while "c" is added, which leaves "b" and
  // "c".
  EXPECT_EQ(responder->RoomCount(), 2u);
}

TEST(PinPairResponder, FallsBackToAnEphemeralPortWhenItsPortIsTaken) {
  KESTRAVA_REQUIRE_ISOLATION();
  // The first responder must stay alive until the end of the test, since it is what keeps the
  // default port occupied.
  auto first = StartPinPairResponder(kDefaultPinPairPort);
  ASSERT_EQ(first->Port(), kDefaultPinPairPort);
  auto second = StartPinPairResponder(kDefaultPinPairPort);
  ASSERT_NE(second->Port(), 0);
  EXPECT_NE(second->Port(), kDefaultPinPairPort);
  const std::string room = roomOf("555666");
  second->Register(room, "X");
  Asker asker;
  // The fallback responder has to answer on its own port, so its number must be read from Port()
  // and not assumed.
  asker.Send(second->Port(), "KSPIN1?:" + room);
  EXPECT_EQ(asker.Receive(), "KSPIN1!:" + room + ":X");
}

TEST(PinQuery, ResolvesAPINOverLoopback) {
  KESTRAVA_REQUIRE_ISOLATION();
  auto responder = StartPinPairResponder(0);
  const std::string code = validCode();
  auto sealed = EncryptPairInvitation("424242", code);
  ASSERT_TRUE(sealed.has_value());
  responder->Register(sealed->Room, sealed->Payload);
  CancelToken token;
  // Asks for the room directly and gets the payload still sealed; the query needs no PIN and no
  // key.
  auto payload = queryLocalUDPPinFrom(token, sealed->Room, responder->Port(), std::nullopt);
  ASSERT_TRUE(payload.has_value()) << payload.error().Text();
  EXPECT_EQ(*payload, sealed->Payload);
  // The same exchange through the public entry point, which normalizes the PIN, derives room and
  // key, queries, opens the payload and parses the code.
  auto parsed = ResolveConnectionCode(token, " 424-242 ", responder->Port());
  ASSERT_TRUE(parsed.has_value()) << parsed.error().Text();
  EXPECT_EQ(*parsed, *ParseInvitation(code));
  // A wrong PIN names another room, which nobody answers: the query gives up at its deadline.
  auto wrong = ResolveConnectionCode(token, "424243", responder->Port());
  ASSERT_FALSE(wrong.has_value());
  EXPECT_EQ(wrong.error().Text(), "invalid or expired connection code");
  // The outer error has one general text and keeps the cause inside it. The pointer is checked
  // first because the next line reads through it.
  ASSERT_NE(wrong.error().Inner(), nullptr);
  EXPECT_TRUE(wrong.error().Inner()->IsDeadlineExceeded());
}

TEST(PinQuery, CancelledTokenEndsTheQuery) {
  KESTRAVA_REQUIRE_ISOLATION();
  CancelToken token;
  // Cancelled before the query starts, so the result must be a cancellation and not a deadline,
  // although no responder is running.
  token.Cancel();
  auto payload = queryLocalUDPPinFrom(token, roomOf("123123"), kDefaultPinPairPort, std::nullopt);
  ASSERT_FALSE(payload.has_value());
  EXPECT_TRUE(payload.error().IsCancelled());
  auto resolved = ResolveConnectionCode(token, "123123", 0);
  ASSERT_FALSE(resolved.has_value());
  // Through the resolver a cancellation gets the same general text as a PIN that nobody answers.
  EXPECT_EQ(resolved.error().Text(), "invalid or expired connection code");
}

TEST(PinQuery, ReachesAResponderOnAnotherHostOfTheLan) {
  KESTRAVA_REQUIRE_ISOLATION();
  std::string why;
  auto lan = testsupport::TestLan::Create(2, &why);
  ASSERT_NE(lan, nullptr) << why;
  const std::string code = validCode(testsupport::TestLan::Address(0), 40000);
  auto sealed = EncryptPairInvitation("818283", code);
  ASSERT_TRUE(sealed.has_value());
  // Started inside host 0 so that its socket belongs to that host's network. A socket stays in the
  // network it was created in, so the responder can be used from outside afterwards.
  auto responder = lan->RunIn(0, [] { return StartPinPairResponder(kDefaultPinPairPort); });
  ASSERT_EQ(responder->Port(), kDefaultPinPairPort);
  responder->Register(sealed->Room, sealed->Payload);
  // The address of host 1, handed to the query as its last argument; the loopback tests pass
  // nullopt there.
  const auto asker = *sysplatform::netif::IPv4Addr::Parse(testsupport::TestLan::Address(1));
  auto payload = lan->RunIn(1, [&] {
    CancelToken token;
    return queryLocalUDPPinFrom(token, sealed->Room, kDefaultPinPairPort, asker);
  });
  ASSERT_TRUE(payload.has_value()) << payload.error().Text();
  EXPECT_EQ(*payload, sealed->Payload);
  EXPECT_TRUE(responder->Close().has_value());
}

// ---- The engine's bundle ----

EngineEnvironment testEnvironment(const testsupport::TempDir& tmp, int pinPort) {
  EngineEnvironment e;
  e.settings.hostName = [] { return common::Result<std::string>(std::string("host-1")); };
  e.settings.osName = "linux";
  e.settings.machineID = [] {
    return common::Result<std::string>(std::string("aaaaaaaa-bbbb-cccc-dddd-eeeeeeeeeeee"));
  };
  e.settings.defaultReceiveDir = [&tmp] {
    return common::Result<std::filesystem::path>(tmp / "in");
  };
  e.settings.tempDir = [&tmp] { return tmp.path(); };
  e.clock = common::RealClock();
  e.defaultConfigDir = [&tmp] { return common::Result<std::filesystem::path>(tmp / "cfg"); };
  e.pinPairPort = pinPort;
  return e;
}

TEST(IssueConnectionBundle, RefusedWithoutALanAddress) {
  KESTRAVA_REQUIRE_ISOLATION();  // only loopback here
  testsupport::TempDir tmp;
  // Starting the engine succeeds without a LAN; only issuing a bundle needs an address that others
  // can reach.
  auto engine = StartEngine(tmp / "cfg", nullptr, nullptr, testEnvironment(tmp, -1));
  ASSERT_TRUE(engine.has_value()) << engine.error().Text();
  auto bundle = (*engine)->IssueConnectionBundle();
  ASSERT_FALSE(bundle.has_value());
  EXPECT_EQ(bundle.error().Text(),
            "connect to Wi-Fi or Ethernet LAN to generate a connection code");
}

TEST(IssueConnectionBundle, CodeAndPINNameThisReceiverOnTheLan) {
  KESTRAVA_REQUIRE_ISOLATION();
  std::string why;
  auto lan = testsupport::TestLan::Create(2, &why);
  ASSERT_NE(lan, nullptr) << why;
  testsupport::TempDir tmp;
  auto engine = lan->RunIn(0, [&] {
    return StartEngine(tmp / "cfg", nullptr, nullptr, testEnvironment(tmp, kDefaultPinPairPort));
  });
  ASSERT_TRUE(engine.has_value()) << engine.error().Text();
  // Issuing runs in host 0 as well, because the code has to name the LAN address of that host.
  auto bundle = lan->RunIn(0, [&] { return (*engine)->IssueConnectionBundle(); });
  ASSERT_TRUE(bundle.has_value()) << bundle.error().Text();
  EXPECT_TRUE(NormalizeSixDigits(bundle->PIN).Valid);
  // The display form only adds a space after the third digit, as in 123456 and "123 456".
  EXPECT_EQ(bundle->DisplayPIN, bundle->PIN.substr(0, 3) + " " + bundle->PIN.substr(3));
  auto parsed = ParseInvitation(bundle->Code);
  ASSERT_TRUE(parsed.has_value()) << parsed.error().Text();
  EXPECT_EQ(parsed->Host, testsupport::TestLan::Address(0));
  EXPECT_EQ(parsed->Port, (*engine)->ReceiverPort());
  EXPECT_EQ(parsed->CertificateSHA256, (*engine)->Identity()->CertSHA256Hex());
  // Another host of the LAN resolves the PIN to the same code.
  const auto asker = *sysplatform::netif::IPv4Addr::Parse(testsupport::TestLan::Address(1));
  // Host 1 uses nothing from the engine but the PIN, as a person typing it on another device
  // would.
  auto resolved = lan->RunIn(1, [&] {
    CancelToken token;
    auto rk = DerivePairRoomAndKey(bundle->PIN);
    auto payload = queryLocalUDPPinFrom(token, rk->Room, kDefaultPinPairPort, asker);
    // Both branches must have the same type, so the query's error is wrapped in the result type
    // that opening returns.
    return payload ? DecryptPairInvitation(bundle->PIN, *payload)
                   : common::Result<ParsedInvitation>(std::unexpected(payload.error()));
  });
  ASSERT_TRUE(resolved.has_value()) << resolved.error().Text();
  EXPECT_EQ(*resolved, *parsed);
  // Every call issues a fresh code and PIN.
  auto second = lan->RunIn(0, [&] { return (*engine)->IssueConnectionBundle(); });
  ASSERT_TRUE(second.has_value());
  // Only the codes are compared: PINs are drawn at random from 900000 values, so two of them may
  // be equal by chance.
  EXPECT_NE(second->Code, bundle->Code);
  EXPECT_TRUE((*engine)->Close().has_value());
}

}  // namespace
}  // namespace kestrava::quicktransfer
