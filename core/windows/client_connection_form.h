#pragma once
// The client-connection window: lists the customer profiles and applies the
// one chosen. Created seventh at start-up, it loads the profile data, applies
// the last profile, reads the configuration file and the language texts.

#include <QWidget>
#include <array>
#include <cstdint>
#include <filesystem>
#include <string>

#include "foundation/client_profiles.h"

class QGroupBox;
class QPushButton;
class QRadioButton;

class TFClientConnection : public QWidget {
  Q_OBJECT

 public:
  explicit TFClientConnection(QWidget* parent = nullptr);

  void SetType(int index);
  void BOkClick();
  bool CheckPWDlevel(const std::string& text, std::int32_t& level);
  std::uint32_t GetPGL() const;
  // Applies the access rules of the level and the profile selected in the list.
  void SetMenuUnderPassWord();

  // The row selected in ProfileList.
  int SelectedProfile() const;
  void SelectProfile(int index);

  QGroupBox* ProfileList = nullptr;
  std::array<QRadioButton*, kProfileCount> ProfileItems{};
  QPushButton* BOk = nullptr;

  // Result of the last language load: 0 when no language file could be read.
  std::uint8_t LanguageLoaded = 0;

 protected:
  void showEvent(QShowEvent* event) override;
  void hideEvent(QHideEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;

 private:
  bool closingWithOk_ = false;
};

inline TFClientConnection* FClientConnection = nullptr;

// The profile data file: in the working directory, else beside the program.
std::filesystem::path ProfileDataFile();
// Reads the profile data file; when it is missing or malformed, tells the
// user which file and what is wrong, and ends the program.
bool ReadProfileDataOrStop();
// The same, once per run.
void EnsureProfileData();
// At the run's end: the next run in this process reads the file again.
void ForgetProfileData();
// What ends the program after that message (tests replace it).
inline void (*ProfileDataFailure)() = nullptr;
