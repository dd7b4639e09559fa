// The setup window's pages, one file each; SetupView makes the page of the model's step.
#pragma once

#include <QWidget>
#include <functional>

#include "model/problem.h"
#include "setup/setup_model.h"
#include "setupui/photo_input.h"
#include "setupui/setup_view.h"

namespace vn::app::setupui {

// The first step: the two ways in, with the notice after leaving an account and the error line.
StepPage* NewWelcomePage(SetupModel& setup, std::function<void(Problem::Fix)> perform, QWidget* parent);
// A new account's 24 recovery words, to write down.
StepPage* NewShowWordsPage(SetupModel& setup, QWidget* parent);
// Three of the words typed back, then the account is made.
StepPage* NewConfirmWordsPage(SetupModel& setup, std::function<void(Problem::Fix)> perform, QWidget* parent);
// The recovery words or code of an account to join, typed, pasted or read from a picture.
StepPage* NewJoinPage(SetupModel& setup, std::function<void(Problem::Fix)> perform, PicturePicker picker,
                      QWidget* parent);
// Safari's folder chosen once, or Safari skipped.
StepPage* NewFolderPage(SetupModel& setup, std::function<void(Problem::Fix)> perform, QWidget* parent);
// What becomes of the bookmarks Safari has when this Mac joins: replaced or merged.
StepPage* NewJoinChoicePage(SetupModel& setup, std::function<void(Problem::Fix)> perform, QWidget* parent);
// With iCloud Bookmarks on: the permission to nudge Safari's iCloud sync.
StepPage* NewAllowPage(SetupModel& setup, std::function<void(Problem::Fix)> perform, QWidget* parent);
// The summary at the end.
StepPage* NewDonePage(SetupModel& setup, QWidget* parent);

}  // namespace vn::app::setupui
