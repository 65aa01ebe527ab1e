/*
 * Gives the service windows a shared base and helpers. The base window turns Qt activation changes
 * into FormActivate and FormDeactivate calls. The free helpers fetch language texts, run the
 * ApplyTexts hook, and build named, positioned labels, buttons and edits.
 */
#include "diagnostics/service/service_window.h"

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPalette>
#include <QPushButton>

#include "diagnostics/service/service_hooks.h"
#include "foundation/language_texts.h"
#include "platform/ui/cp1252.h"

namespace service {

// Qt::Window makes the window top-level even when it has a parent.
ServiceWindow::ServiceWindow(QWidget* parent) : QWidget(parent, Qt::Window) {}

void ServiceWindow::changeEvent(QEvent* event) {
  QWidget::changeEvent(event);
  // A box of the window's own takes the focus for a moment; the window's
  // operation must not end for it.
  const QWidget* modal = QApplication::activeModalWidget();
  // Activation changes are ignored while another window's modal box is up.
  if (modal && modal != this) return;
  // An active visible window activates and an inactive visible one deactivates; a hidden one does
  // neither.
  if (event->type() == QEvent::ActivationChange) {
    // A window on its way out is not activated again.
    if (isActiveWindow() && isVisible())
      FormActivate();
    else if (isVisible())
      FormDeactivate();
  }
}

std::string Text(int row) {
  const std::string& loaded = LanguageTexts[static_cast<std::size_t>(row)];
  // An empty loaded text falls back to the built-in text of the same row.
  return loaded.empty() ? std::string(BuiltInLanguageText(row)) : loaded;
}

void ApplyTexts(QWidget* window) {
  if (const auto& apply = ServiceHooks().ApplyTexts) apply(window);
}

QLabel* MakeLabel(QWidget* parent, const char* name, const char* text, int x, int y, int w, int h) {
  // Text goes through ui::ToQString, and the object name is read as Latin-1.
  auto* label = new QLabel(ui::ToQString(text), parent);
  label->setObjectName(QString::fromLatin1(name));
  label->setGeometry(x, y, w, h);
  return label;
}

QAbstractButton* MakeButton(QWidget* parent, const char* name, const char* text, int x, int y, int w, int h) {
  auto* button = new QPushButton(ui::ToQString(text), parent);
  button->setObjectName(QString::fromLatin1(name));
  button->setGeometry(x, y, w, h);
  return button;
}

QLineEdit* MakeEdit(QWidget* parent, const char* name, const char* text, int x, int y, int w, int h) {
  auto* edit = new QLineEdit(ui::ToQString(text), parent);
  edit->setObjectName(QString::fromLatin1(name));
  edit->setGeometry(x, y, w, h);
  return edit;
}

void SetTextColor(QLineEdit* edit, const QColor& color) {
  QPalette palette = edit->palette();
  palette.setColor(QPalette::Text, color);
  edit->setPalette(palette);
}

}  // namespace service
