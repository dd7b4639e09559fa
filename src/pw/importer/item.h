// How every importer cleans an item before it is kept, and the small text functions the
// format parsers share. All are pure functions.
//
// White space is Unicode white space; to trim is to remove it from both ends; a text is blank
// when nothing is left after trimming.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/time.h"
#include "pw/model/item.h"

namespace vn::pw::importer {

// Cleans an item in place and says whether it is worth importing:
//  1. an empty type becomes "login"; title and username are trimmed; URLs are trimmed and the
//     empty ones dropped; fields with a blank value are dropped; tags are normalised
//     (model::NormTags); blank notes become empty (other notes are not trimmed); line ends in
//     notes and field values become LF (an export written on Windows holds CR LF, an old Mac
//     one a lone CR, and the same note must compare equal whichever made it);
//  2. an item without login content (no username, no password, no URL, a blank TOTP), notes
//     or fields is refused: a title, tags or a favourite mark alone keep nothing;
//  3. a login without login content becomes a note (no other type is changed);
//  4. an empty title becomes the first URL's host (trimmed), else the username, else
//     "Untitled";
//  5. a bare one-time-password secret becomes an otpauth address labelled with the title.
bool Finish(model::Item& item);

// The host name of the first URL (an address without "://" is read as https), without port
// and without a leading "www." written in lower case. Empty when there is no URL or it does
// not parse.
std::string HostOf(const std::vector<std::string>& urls);

// A one-time-password setting as an otpauth address: the value trimmed when it is empty or
// already holds "://"; otherwise a bare secret (spaces, hyphens and tabs removed, upper case,
// trailing "=" removed) in "otpauth://totp/<title>?secret=<secret>".
std::string OTPAuth(std::string_view value, std::string_view title);

// A time stamp in seconds since 1970 or, from 10^12 up, in milliseconds. Zero, negative
// numbers, other texts and instants a Time cannot hold give the zero time.
Time UnixTime(std::string_view text);

// A date-time in one of: RFC 3339 with a zone; date and time with a "T" or a space and no zone
// (read as UTC); the date alone (midnight UTC). Seconds may have a fraction. The result is in
// UTC; a text in none of these forms (or out of a Time's range) gives the zero time.
Time ISOTime(std::string_view text);

// Whether the text, trimmed and in lower case, is "1", "y", "yes" or "true".
bool Truthy(std::string_view text);

// The path split at every character of `separators`, each piece trimmed, the empty ones
// dropped, joined with "/". Empty when nothing is left.
std::string FolderTag(std::string_view path, std::string_view separators);

// A cell packing several tags (split at line feeds, carriage returns, commas and semicolons)
// or URLs (split at commas, line feeds and carriage returns). Empty pieces are dropped; the
// others are not trimmed here.
std::vector<std::string> SplitTags(std::string_view text);
std::vector<std::string> SplitURLs(std::string_view text);

// Every CR LF and every lone CR in text replaced by LF, in place.
void NormalizeLineEnds(std::string& text);

// Whether the text is empty after trimming.
bool Blank(std::string_view text);

// Whether a and b are the same but for the letter case of ASCII letters.
bool EqualFoldASCII(std::string_view a, std::string_view b);

// An optional text, empty when absent.
inline std::string Deref(const std::optional<std::string>& text) { return text.value_or(std::string()); }

}  // namespace vn::pw::importer
