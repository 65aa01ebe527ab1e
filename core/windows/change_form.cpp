#include "core/windows/change_form.h"

#include <QEvent>
#include <QGridLayout>
#include <QHideEvent>
#include <QLabel>
#include <QPushButton>
#include <algorithm>

#include "core/access/access_rules.h"
#include "core/windows/language_appliers.h"
#include "foundation/config_file.h"
#include "foundation/language_texts.h"
#include "foundation/secret_wipe.h"
#include "platform/ui/cp1252.h"
#include "platform/ui/dialog_service.h"
#include "platform/ui/first_input.h"
#include "platform/ui/secret_text.h"

namespace {

constexpr int kNewPasswordMaxLength = 16;

bool IsAsciiLetterOrDigit(char c) {
  return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

ui::SecretLineEdit* PasswordEdit(QWidget* parent, const char* name) {
  auto* edit = new ui::SecretLineEdit(parent);
  edit->setObjectName(name);
  edit->setMaxLength(kNewPasswordMaxLength);
  return edit;
}

}  // namespace

TChangeForm::TChangeForm(QWidget* parent) : QDialog(parent) {
  setObjectName("ChangeForm");
  setWindowTitle(" Corvan - Change Password -");
  OkLabel = new QLabel(this);
  OkLabel->setObjectName("OkLabel");
  Label2 = new QLabel("NEW PASSWORD:", this);
  Label2->setObjectName("Label2");
  Label3 = new QLabel("CONFIRM PASSWORD: ", this);
  Label3->setObjectName("Label3");
  NewEdit = PasswordEdit(this, "NewEdit");
  CfmEdit = PasswordEdit(this, "CfmEdit");
  OkButton = new QPushButton("Ok", this);
  OkButton->setObjectName("OkButton");
  ClButton = new QPushButton("Cancel", this);
  ClButton->setObjectName("ClButton");
  // Enter confirms the new password.
  OkButton->setDefault(true);
  ClButton->setAutoDefault(false);
  connect(OkButton, &QPushButton::clicked, this, [this] { OkButtonClick(); });
  connect(ClButton, &QPushButton::clicked, this, [this] { ClButtonClick(); });

  auto* layout = new QGridLayout(this);
  layout->addWidget(OkLabel, 0, 0, 1, 3);
  layout->addWidget(Label2, 1, 0);
  layout->addWidget(NewEdit, 1, 1, 1, 2);
  layout->addWidget(Label3, 2, 0);
  layout->addWidget(CfmEdit, 2, 1, 1, 2);
  layout->addWidget(OkButton, 3, 1);
  layout->addWidget(ClButton, 3, 2);
}

std::string TChangeForm::Codifica(std::string_view text) { return ::Codifica(text); }
std::string TChangeForm::Scodifica(std::string_view text) { return ::Scodifica(text); }

void TChangeForm::OkButtonClick() {
  // The new password is a secret: both edits are overwritten whatever the
  // answer, and so is every plain copy made here.
  std::string typed = ui::FromQString(NewEdit->text());
  std::string confirmed = ui::FromQString(CfmEdit->text());
  const bool alphanumeric = std::all_of(typed.begin(), typed.end(), IsAsciiLetterOrDigit);
  const bool same = confirmed == typed;
  foundation::WipeSecret(confirmed);
  ui::WipeLineEdit(*NewEdit);
  ui::WipeLineEdit(*CfmEdit);
  if (!alphanumeric || !same) {
    foundation::WipeSecret(typed);
    OkLabel->setText(ui::ToQString(LanguageTexts[alphanumeric ? TxtPasswordMismatch : TxtOnlyAlphanumeric]));
    // Both fields are empty again: the next try starts in the first one.
    ui::GiveFirstInput(NewEdit);
    return;
  }
  OkLabel->setText(ui::ToQString(LanguageTexts[TxtPasswordChanged]));
  accept();
  // Other settings come back from the file; the new password goes on top.
  if (LeggiCfg() != 0) {
    CaricaDefault();
    ui::MessageDlg(LanguageTexts[TxtConfigCorrupted], ui::MsgIcon::Warning, ui::Ok);
  }
  Config.StoredPassword = ::Codifica(typed);
  foundation::WipeSecret(typed);
  // Written now: the next dialog that reads the file again would otherwise
  // bring the old password back. The other settings are the file's own (just
  // read), so nothing else changes on disk.
  ScriviCfg();
}

void TChangeForm::ClButtonClick() { reject(); }

void TChangeForm::showEvent(QShowEvent* event) {
  // Each opening starts afresh: empty fields, the keyboard in the new
  // password's, and no answer to an earlier try. Otherwise the window gives
  // the keyboard back to the field used last and "new, Tab, confirm, Enter"
  // types the new password into the confirmation.
  ui::WipeLineEdit(*NewEdit);
  ui::WipeLineEdit(*CfmEdit);
  OkLabel->clear();
  SetTextsChangeForm(this);
  QDialog::showEvent(event);
  ui::GiveFirstInput(NewEdit);
}

void TChangeForm::hideEvent(QHideEvent* event) {
  // Cancelled or closed: what was typed goes too.
  ui::WipeLineEdit(*NewEdit);
  ui::WipeLineEdit(*CfmEdit);
  QDialog::hideEvent(event);
}

void TChangeForm::changeEvent(QEvent* event) {
  QDialog::changeEvent(event);
  if (event->type() == QEvent::ActivationChange && isActiveWindow()) SetTextsChangeForm(this);
}
