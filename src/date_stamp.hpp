// The date stamp: the moment thirty days after the run, as decimal
// milliseconds since 1 January 1970 UTC. The stamp is made from whole
// seconds, so its last three digits are always "000".
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace corvane {

inline constexpr std::int64_t stampOffsetSeconds = 30 * 24 * 60 * 60;

// Formats the stamp for a given clock reading, so that tests can pin it.
// The arithmetic is 64-bit: readings past 2038 stay right.
std::string formatDateStamp(std::int64_t secondsSinceEpoch);

// Reads the system clock once and formats the stamp for that reading.
std::string makeDateStamp();

// The largest moment whose stamp, in milliseconds, still fits a signed
// 64-bit integer, as every reader of the stamp can hold it.
inline constexpr std::int64_t latestStampableSeconds = INT64_MAX / 1000 - stampOffsetSeconds;

// A moment written as SOURCE_DATE_EPOCH is: decimal digits alone, from 0
// to latestStampableSeconds. Nothing for anything else: a sign, blanks, a
// fraction, letters, or too large a value.
std::optional<std::int64_t> parseEpochSeconds(std::string_view text);

// "2026-01-12 00:00:00 UTC" for a moment between the years 1 and 9999.
std::string formatUtc(std::int64_t secondsSinceEpoch);

} // namespace corvane
