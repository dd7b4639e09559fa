// What the passwords model tells the user: the session log (in memory only), the names and
// sentences the screens and lines use, the wording of errors, and the notifications of
// background runs, each posted once until a run of its rule is answered.
#include <QDateTime>
#include <QLocale>
#include <QUuid>

#include "model/passwords_model.h"

namespace vn::app {

namespace {

// Friendly compares the start of a code -1 message with this text. A message that differs here by
// one character is shown as it came, without the friendlier wording.
constexpr const char* kStoppedPrefix = "Vantrel's passwords helper stopped";

}  // namespace

void PasswordsModel::Log(std::string text, AppEvent::Kind kind, std::optional<std::string> rule) {
  AppEvent e;
  e.id = QUuid::createUuid().toString(QUuid::WithoutBraces).toStdString();
  e.date = clock_->Now();
  e.text = std::move(text);
  e.kind = kind;
  e.rule = std::move(rule);
  // Newest first; the oldest beyond the limit fall off.
  events.Change([&e](std::vector<AppEvent>& list) {
    // Trims before inserting, so the list does not pass the limit even for a moment: with 200
    // lines it is cut to 199, and the new line makes it 200 again.
    if (list.size() >= kLogLimit) list.resize(kLogLimit - 1);
    list.insert(list.begin(), std::move(e));
    return true;
  });
}

// Lines are stored newest first, so the first one that matches and is young enough is the answer.
// The limit itself is excluded: with `seconds` 60, a line exactly 60 seconds old is passed over. A
// date ahead of the clock gives a negative age and counts as young.
std::optional<AppEvent> PasswordsModel::LastEvent(std::string_view rule, double seconds) const {
  const Time now = clock_->Now();
  for (const AppEvent& e : events.get()) {
    // The id is wrapped in an optional so that a line logged without a rule matches no id, not
    // even an empty one.
    if (e.rule != std::optional<std::string>(std::string(rule))) continue;
    const double age = static_cast<double>(now.unix_nanos - e.date.unix_nanos) / 1e9;
    if (age < seconds) return e;
  }
  return std::nullopt;
}

std::string PasswordsModel::RuleName(std::string_view id) const {
  const RuleStatus* r = rule(id);
  if (r == nullptr || r->rule.name.empty()) return std::string(id);
  return r->rule.name;
}

// The outcome kept by the model goes before the status, which may be older than the run.
std::vector<BlockedContainer> PasswordsModel::RawBlocked(std::string_view id) const {
  auto it = outcomes.get().find(std::string(id));
  if (it != outcomes.get().end()) {
    const RuleOutcome& o = it->second;
    // Any other kind of outcome means no vault is reported, even if the status still lists some. A
    // failed or blocked outcome without a list of its own falls through to the status.
    if (o.kind != RuleOutcome::Kind::kFailed && o.kind != RuleOutcome::Kind::kBlocked) return {};
    if (o.blocked) return *o.blocked;
  }
  const RuleStatus* r = rule(id);
  if (r == nullptr) return {};
  return r->blocked;
}

std::string PasswordsModel::BlockedText(const std::vector<BlockedContainer>& blocked) const {
  const QLocale locale = locale_.empty() ? QLocale() : QLocale(QString::fromStdString(locale_));
  const Time now = clock_->Now();
  std::string out;
  for (const BlockedContainer& b : blocked) {
    if (!out.empty()) out += "; ";
    out += label(b.connector);
    out += " won't accept changes in \u201c";
    out += ContainerName(Endpoint{b.connector, b.container});
    out += "\u201d";
    std::vector<std::string> details;
    // A missing or zero count and a retry time that has passed are left out. With a count of 3 and
    // a later retry the sentence ends in "3 waiting, next try" and the time; with neither it ends
    // after the vault's name.
    if (b.count && *b.count > 0) details.push_back(std::to_string(*b.count) + " waiting");
    if (b.until && b.until->unix_nanos > now.unix_nanos) {
      const QDateTime at = QDateTime::fromMSecsSinceEpoch(b.until->UnixMilli());
      details.push_back("next try " + locale.toString(at.time(), QLocale::ShortFormat).toStdString());
    }
    if (details.empty()) continue;
    out += " \u2014 ";
    for (size_t i = 0; i < details.size(); i++) {
      if (i > 0) out += ", ";
      out += details[i];
    }
  }
  return out;
}

// Only the codes listed get a wording of their own; other errors keep their message, so that text
// can reach the user as it is.
std::string PasswordsModel::Friendly(const Error& error) {
  const PasswordsError* p = As<PasswordsError>(error);
  if (p == nullptr) return error.Message();
  switch (p->code) {
    case -32004:
      return "This rule is off, so it only previews. Switch it on to sync.";
    case -32003:
      return "An account this needs is locked. Unlock it, then try again.";
    case -32002:
      return "The vaults changed since the preview was made. Review the new preview.";
    case -2:
      return "Vantrel's passwords helper didn't answer in time; it may still be busy with a long sync. Try again in "
             "a moment.";
    case -1:
      if (p->message.starts_with(kStoppedPrefix))
        return "Vantrel's passwords helper stopped unexpectedly. It restarts by itself; try again.";
      return p->message;
    default:
      return p->message;
  }
}

// The identifier is a prefix and the rule's id. Both failure notices use "fail-", so for rule "a"
// whichever comes first holds back the other until "fail-a" is forgotten.
PasswordsModel::NoticeText PasswordsModel::NoticeFor(Notice notice, std::string_view rule_id,
                                                     std::string_view rule_name) {
  const std::string id(rule_id);
  switch (notice) {
    case Notice::kApproval:
      return {"approve-" + id, std::string(rule_name) + " needs your approval",
              "It would make a large change. Open Vantrel to approve it or not."};
    case Notice::kUnlock:
      return {"unlock-" + id, "Vantrel needs you", "Unlock your password managers so your rules can sync."};
    case Notice::kRequestFailed:
      return {"fail-" + id, "A password rule failed", "Open Vantrel to see what went wrong."};
    case Notice::kAnswerFailed:
      return {"fail-" + id, "A password rule didn't finish", "Open Vantrel to see what failed."};
    case Notice::kBlocked:
      return {"blocked-" + id, "A password rule can't write everywhere", "Open Vantrel to see which vault refused."};
  }
  return {};
}

void PasswordsModel::NotifyOnce(Notice notice, const std::string& rule_id) {
  NoticeText text = NoticeFor(notice, rule_id, RuleName(rule_id));
  if (notified_.contains(text.id)) return;
  notified_.insert(text.id);
  notifier_().Post(text.id, text.title, text.body);
}

// These prefixes must stay the same as those in NoticeFor. A prefix missing here would keep its
// notice from being posted again until ForgetEverything clears the whole set.
void PasswordsModel::ForgetNotified(std::string_view rule_id) {
  // The four prefixes exactly: "fail-a-b" is rule "a-b"'s, not rule "b"'s.
  for (const char* prefix : {"approve-", "unlock-", "fail-", "blocked-"})
    notified_.erase(prefix + std::string(rule_id));
}

}  // namespace vn::app
