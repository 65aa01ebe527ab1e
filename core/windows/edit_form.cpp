/*
 * Builds the comment dialog: a label, a line edit and an OK button that accepts. Its texts come
 * from the language table, set in the constructor and again on each showing through FormActivate,
 * so the current language shows every time it opens. The line edit keeps its text between
 * showings.
 */
#include "core/windows/edit_form.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>
#include <limits>

#include "core/windows/profile_seams.h"
#include "platform/ui/cp1252.h"
#include "platform/ui/first_input.h"

TEditForm::TEditForm(QWidget* parent) : QDialog(parent) {
  setObjectName("EditForm");
  setWindowTitle(ui::ToQString(seams::LanguageText(seams::Text::CommentCaption)));
  Label1 = new QLabel("Enter a Comment: ", this);
  Label1->setObjectName("Label1");
  EdEdit = new QLineEdit(this);
  EdEdit->setObjectName("EdEdit");
  // Lifts QLineEdit's default limit of 32767 characters, so long comments are not cut short.
  EdEdit->setMaxLength(std::numeric_limits<int>::max());
  OkButton = new QPushButton("Ok", this);
  OkButton->setObjectName("OkButton");
  // The default button: Enter in EdEdit closes the dialog too.
  OkButton->setDefault(true);
  connect(OkButton, &QPushButton::clicked, this, [this] { OkButtonClick(); });

  auto* layout = new QVBoxLayout(this);
  layout->addWidget(Label1);
  layout->addWidget(EdEdit);
  auto* buttons = new QHBoxLayout;
  buttons->addStretch(1);
  buttons->addWidget(OkButton);
  layout->addLayout(buttons);
  resize(420, 120);
}

void TEditForm::showEvent(QShowEvent* event) {
  QDialog::showEvent(event);
  // Texts are refreshed before input is given, so the dialog never shows an earlier language's
  // wording.
  FormActivate();
  // The last comment is offered again, selected: typing replaces it, Enter keeps it.
  ui::GiveFirstInput(EdEdit);
}

void TEditForm::FormActivate() {
  setWindowTitle(ui::ToQString(seams::LanguageText(seams::Text::CommentCaption)));
  Label1->setText(ui::ToQString(seams::LanguageText(seams::Text::CommentLabel)));
  OkButton->setText(ui::ToQString(seams::LanguageText(seams::Text::CommentOk)));
}
