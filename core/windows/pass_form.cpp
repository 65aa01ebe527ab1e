#include "core/windows/pass_form.h"

#include <QApplication>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QResizeEvent>

#include "core/access/access_rules.h"
#include "core/windows/client_connection_form.h"
#include "core/windows/window_directory.h"
#include "foundation/config_file.h"
#include "foundation/language_texts.h"
#include "foundation/secret_wipe.h"
#include "platform/ui/cp1252.h"
#include "platform/ui/dialog_service.h"
#include "platform/ui/first_input.h"
#include "platform/ui/secret_text.h"

namespace {

constexpr int kPasswordEntryMaxLength = 23;

void ApplyAccessRules() {
  if (FClientConnection != nullptr) FClientConnection->SetMenuUnderPassWord();
}

}  // namespace

TPassForm::TPassForm(QWidget* parent) : QDialog(parent) {
  setObjectName("PassForm");
  setWindowTitle(ui::ToQString(LanguageTexts[TxtCaptionInsertPassword]));
  setProperty("helpContext", kHelpContext);

  Label1 = new QLabel("PASSWORD:", this);
  Label1->setObjectName("Label1");
  OkLabel = new QLabel(this);
  OkLabel->setObjectName("OkLabel");
  PassEdit = new ui::SecretLineEdit(this);
  PassEdit->setObjectName("PassEdit");
  PassEdit->setMaxLength(kPasswordEntryMaxLength);
  OkButton = new QPushButton("OK", this);
  OkButton->setObjectName("OkButton");
  ClButton = new QPushButton("Close", this);
  ClButton->setObjectName("ClButton");
  // Enter in the edit is the OK button's click, once.
  for (QPushButton* b : {OkButton, ClButton}) b->setAutoDefault(false);
  connect(PassEdit, &QLineEdit::returnPressed, this, [this] { OkButtonClick(); });
  connect(OkButton, &QPushButton::clicked, this, [this] { OkButtonClick(); });
  connect(ClButton, &QPushButton::clicked, this, [this] { reject(); });

  auto* layout = new QGridLayout(this);
  layout->addWidget(OkLabel, 0, 0, 1, 3);
  layout->addWidget(Label1, 1, 0);
  layout->addWidget(PassEdit, 1, 1, 1, 2);
  layout->addWidget(OkButton, 2, 1);
  layout->addWidget(ClButton, 2, 2);

  EvaluatePwdLevel("");
  ApplyAccessRules();
}

std::int32_t TPassForm::AccessLevel() const { return Access.AccessLevel.load(); }

bool TPassForm::EvaluatePwdLevel(const std::string& text) {
  const bool ok = EvaluatePassword(Access, Profiles.Codes, text, Config.StoredPassword, Config.TarvikMode);
  ApplyAccessRules();
  NoteLevelChange(Access);
  return ok;
}

void TPassForm::OkButtonClick() {
  // A code typed here is a secret. The edit records no history of the keys
  // and overwrites each text it replaces and each typed key's own text; the
  // judged copy is overwritten here, and the edit's text once judged, right
  // or wrong, or when the dialog hides.
  std::string typed = ui::FromQString(PassEdit->text());
  const bool ok = EvaluatePwdLevel(typed);
  foundation::WipeSecret(typed);
  if (ok) {
    ui::WipeLineEdit(*PassEdit);
    OkLabel->setText(ui::ToQString(LanguageTexts[TxtRightPassword] + " LEVEL=" + std::to_string(AccessLevel())));
    // The parameter window lays itself out again for the menus now allowed.
    using windows::opened::ParamForm;
    if (ParamForm != nullptr)
      QApplication::postEvent(ParamForm, new QResizeEvent(ParamForm->size(), ParamForm->size()));
    accept();
    return;
  }
  ui::MessageDlg("Invalid password!", ui::MsgIcon::Error, ui::Ok);
  ui::WipeLineEdit(*PassEdit);
  OkLabel->setText(ui::ToQString(LanguageTexts[TxtWrongPassword]));
}

void TPassForm::ResetPassWord() {
  OkLabel->setText(ui::ToQString(LanguageTexts[TxtEnterPassword]));
  ui::WipeLineEdit(*PassEdit);
  Access.AccessLevel = 0;
  EvaluatePwdLevel("");
}

void TPassForm::showEvent(QShowEvent* event) {
  if (AccessLevel() <= 0) {
    OkLabel->setText(ui::ToQString(LanguageTexts[TxtEnterPassword]));
    ui::WipeLineEdit(*PassEdit);
  }
  setWindowTitle(ui::ToQString(LanguageTexts[TxtCaptionInsertPassword]));
  QDialog::showEvent(event);
  // Typed at once, not into the button that closed it last time.
  ui::GiveFirstInput(PassEdit);
}

void TPassForm::hideEvent(QHideEvent* event) {
  ui::WipeLineEdit(*PassEdit);
  QDialog::hideEvent(event);
}
