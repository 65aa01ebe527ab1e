/*
 * Builds a modal dialog that picks the language for the user-interface texts. The dialog has four
 * radio buttons (0 English, 1 French, 2 German, 3 other) and OK and Cancel buttons. FormActivate
 * reloads every caption from seams::LanguageText and checks the button for seams::LanguageIndex().
 * It runs at construction and again at every show, so a reopened dialog starts from the stored
 * language. OK rereads the configuration file and only then writes the chosen index into
 * seams::LanguageIndex(). Cancel leaves the stored index as it was.
 */
#include "core/windows/lang_form.h"

#include <QGroupBox>
#include <QHBoxLayout>
#include <QPushButton>
#include <QRadioButton>
#include <QVBoxLayout>

#include "core/windows/profile_seams.h"
#include "platform/ui/cp1252.h"
#include "platform/ui/first_input.h"
#include "platform/ui/dialog_service.h"

using seams::LanguageText;
using seams::Text;

// Every control is created before the closing FormActivate call, because that call sets texts on
// all of them and checks one radio button.
TLangForm::TLangForm(QWidget* parent) : QDialog(parent) {
  setObjectName("LangForm");
  setWindowTitle(ui::ToQString(LanguageText(Text::LanguageConfiguration)));
  LangGroup = new QGroupBox(this);
  LangGroup->setObjectName("LangGroup");
  auto* items = new QVBoxLayout(LangGroup);
  const char* names[] = {"LangEnglish", "LangFrench", "LangGerman", "LangOther"};
  // The four object names, the four Items slots and the 0-3 indexes used by ItemIndex and
  // SetItemIndex all follow the same order.
  for (int i = 0; i < 4; ++i) {
    Items[i] = new QRadioButton(LangGroup);
    Items[i]->setObjectName(names[i]);
    items->addWidget(Items[i]);
  }
  Button1 = new QPushButton(this);
  Button1->setObjectName("Button1");
  Button1->setDefault(true);
  Button2 = new QPushButton(this);
  Button2->setObjectName("Button2");
  connect(Button1, &QPushButton::clicked, this, [this] { Button1Click(); });
  connect(Button2, &QPushButton::clicked, this, [this] { Button2Click(); });

  auto* buttons = new QHBoxLayout;
  buttons->addStretch(1);
  buttons->addWidget(Button1);
  buttons->addWidget(Button2);
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(LangGroup);
  layout->addLayout(buttons);
  FormActivate();
}

void TLangForm::showEvent(QShowEvent* event) {
  QDialog::showEvent(event);
  // Running this again on each show throws away an unconfirmed click from a cancelled visit: the
  // checked button goes back to the stored LanguageIndex.
  FormActivate();
  // The language in use holds the keyboard: the arrows choose another.
  if (const int index = ItemIndex(); index >= 0) ui::GiveFirstInput(Items[index]);
}

void TLangForm::FormActivate() {
  setWindowTitle(ui::ToQString(LanguageText(Text::LanguageConfiguration)));
  LangGroup->setTitle(ui::ToQString(LanguageText(Text::SelectLanguage)));
  Button1->setText(ui::ToQString(LanguageText(Text::Ok)));
  Button2->setText(ui::ToQString(LanguageText(Text::Cancel)));
  // This order matches the Items array, so the captions line up with the object names given in the
  // constructor.
  const Text items[] = {Text::English, Text::French, Text::German, Text::Other};
  for (int i = 0; i < 4; ++i) Items[i]->setText(ui::ToQString(LanguageText(items[i])));
  SetItemIndex(seams::LanguageIndex());
}

// Returns the first checked button. After SetItemIndex has run, exactly one button is checked, so
// -1 only appears if nothing was ever checked.
int TLangForm::ItemIndex() const {
  for (int i = 0; i < 4; ++i)
    if (Items[i]->isChecked()) return i;
  return -1;
}

void TLangForm::SetItemIndex(int index) {
  // Any index above 3 is the user's own language.
  Items[index < 0 ? 0 : (index > 3 ? 3 : index)]->setChecked(true);
}

// accept() only closes the dialog. Its radio buttons stay readable for ItemIndex below.
void TLangForm::Button1Click() {
  accept();
  // The settings on file come back first, so the choice below is not lost to
  // them; a damaged file is replaced by the defaults.
  if (seams::ReadConfiguration() != 0) {
    seams::LoadDefaultConfiguration();
    ui::MessageDlg(LanguageText(Text::ConfigCorrupted), ui::MsgIcon::Warning, ui::Ok);
  }
  const int index = ItemIndex();
  // The index is 0 to 3 here, so the narrowing cast to std::uint8_t never loses a value.
  if (index >= 0) seams::LanguageIndex() = static_cast<std::uint8_t>(index);
}

// Nothing is stored on Cancel. The next showEvent restores the checked button from LanguageIndex.
void TLangForm::Button2Click() { reject(); }
