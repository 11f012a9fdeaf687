#pragma once
// The content the build-time seed signatures sign, so the seeds reach the digest comparison.
namespace orvane_fuzz {
inline constexpr char SignedContent[] = "Orvane fuzz content\n";
}
