// Fuzz target: connection-code parsing, and that whatever parses formats back into a code naming
// the same endpoint and credentials.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "quicktransfer/pairing/invitation.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  namespace qt = kestrava::quicktransfer;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto parsed = qt::ParseInvitation(text);
  if (!parsed) return 0;
  if (parsed->Port < 1 || parsed->Port > 65535 || parsed->Host.empty()) std::abort();
  auto code = qt::FormatInvitation(parsed->Host, parsed->Port, parsed->CertificateSHA256,
                                   parsed->InvitationToken);
  if (!code) std::abort();
  auto again = qt::ParseInvitation(*code);
  if (!again || again->Host != parsed->Host || again->Port != parsed->Port ||
      again->CertificateSHA256 != parsed->CertificateSHA256 ||
      again->InvitationToken != parsed->InvitationToken) {
    std::abort();
  }
  return 0;
}
