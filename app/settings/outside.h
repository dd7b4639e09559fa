// Two tables the panes share, in one place; each pane adds the rows it needs.
//
// Outside addresses: the pages of other parties that the panes open or name (download, help and
// store pages, the privacy policy, 1Password's web sign-in page and the host suffix of its
// accounts), by key.
//
// Linux texts: where a pane's wording names something of macOS that this desktop has under
// another name, the text shown here instead.
#pragma once

#include <span>
#include <string>
#include <string_view>

namespace vn::app {

struct OutsideAddress {
  std::string_view key;
  std::string_view address;
  std::string_view what;
};
std::span<const OutsideAddress> OutsideAddresses();
// The address under `key`; empty for a key the table does not have.
std::string OutsideAddressOf(std::string_view key);

struct LinuxText {
  std::string_view mac;
  std::string_view here;  // the text on this desktop
};
std::span<const LinuxText> LinuxTexts();
// The text to show for the macOS text: its Linux row, or the text itself.
std::string ForThisDesktop(std::string_view mac);

}  // namespace vn::app
