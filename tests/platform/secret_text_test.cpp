// A secret in a QString or a line edit is overwritten where it lies, and a
// secret edit edits as a technician expects without keeping a history.

#include "platform/ui/secret_text.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QClipboard>
#include <QDialog>
#include <QHBoxLayout>
#include <QInputMethodEvent>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMetaObject>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QWindow>
#include <cstddef>
#include <initializer_list>
#include <string>
#include <vector>

#include "tests/support/process_memory.h"
#include "tests/support/window_test.h"

namespace {

bool AllZero(const QString& text) {
  for (const QChar c : text)
    if (c.unicode() != 0) return false;
  return true;
}

// A text in a buffer of its own, as a keyboard's or an input method's is.
QString Owned(const char* text) {
  return QString::fromLatin1(text);
}

TEST(SecretText, WipingATextOverwritesTheBufferItShares) {
  QString secret = QStringLiteral("Made-up-1");
  secret += QStringLiteral("-and-more");  // a buffer of its own
  const QString sharer = secret;
  ui::WipeText(secret);
  EXPECT_TRUE(secret.isEmpty());
  ASSERT_EQ(sharer.size(), 18);
  EXPECT_TRUE(AllZero(sharer)) << "the shared characters are gone";

  QString literal = QStringLiteral("not a buffer");
  ui::WipeText(literal);  // left where it is, read-only
  EXPECT_TRUE(literal.isEmpty());
  EXPECT_EQ(QStringLiteral("not a buffer").size(), 12);
}

struct Key {
  Qt::Key key;
  Qt::KeyboardModifiers modifiers = Qt::NoModifier;
};

// From "abcdef" with the cursor at `cursor` (or `selected` characters from
// there selected), the keys give `text` with the cursor at `after`, and
// never anything to undo or redo.
TEST(SecretText, AnEditEditsWithoutAHistory) {
  struct Case {
    const char* name;
    int cursor;
    int selected;
    std::vector<Key> keys;
    const char* text;
    int after;
  } cases[] = {
      {"typing", 2, 0, {{Qt::Key_X}}, "abxcdef", 3},
      {"typing over a selection", 1, 2, {{Qt::Key_X}}, "axdef", 2},
      {"typing up to the longest only", 6, 0, {{Qt::Key_X}, {Qt::Key_Y}, {Qt::Key_Z}}, "abcdefxy", 8},
      {"Backspace", 3, 0, {{Qt::Key_Backspace}}, "abdef", 2},
      {"Backspace at the start", 0, 0, {{Qt::Key_Backspace}}, "abcdef", 0},
      {"Backspace over a selection", 1, 2, {{Qt::Key_Backspace}}, "adef", 1},
      {"Delete", 3, 0, {{Qt::Key_Delete}}, "abcef", 3},
      {"Delete at the end", 6, 0, {{Qt::Key_Delete}}, "abcdef", 6},
      {"Ctrl+Backspace: to the start", 3, 0, {{Qt::Key_Backspace, Qt::ControlModifier}}, "def", 0},
      {"Ctrl+Delete: to the end", 3, 0, {{Qt::Key_Delete, Qt::ControlModifier}}, "abc", 3},
      {"arrows, Home and End move", 3, 0,
       {{Qt::Key_Left}, {Qt::Key_X}, {Qt::Key_Home}, {Qt::Key_Y}, {Qt::Key_End}, {Qt::Key_Backspace}}, "yabxcde", 7},
      {"select all, then type", 3, 0, {{Qt::Key_A, Qt::ControlModifier}, {Qt::Key_X}}, "x", 1},
      {"Shift+arrows select", 0, 0, {{Qt::Key_Right, Qt::ShiftModifier}, {Qt::Key_Right, Qt::ShiftModifier}, {Qt::Key_X}},
       "xcdef", 1},
      {"paste refused", 3, 0, {{Qt::Key_V, Qt::ControlModifier}, {Qt::Key_Insert, Qt::ShiftModifier}}, "abcdef", 3},
      {"cut refused", 1, 2, {{Qt::Key_X, Qt::ControlModifier}, {Qt::Key_Delete, Qt::ShiftModifier}}, "abcdef", 3},
      {"undo and redo refused", 3, 0,
       {{Qt::Key_Backspace}, {Qt::Key_Z, Qt::ControlModifier}, {Qt::Key_Backspace, Qt::AltModifier},
        {Qt::Key_Y, Qt::ControlModifier}},
       "abdef", 2},
  };
  QApplication::clipboard()->setText("pasted");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ui::SecretLineEdit edit;
    edit.setMaxLength(8);
    QTest::keyClicks(&edit, "abcdef");
    edit.setCursorPosition(c.cursor);
    if (c.selected > 0) edit.setSelection(c.cursor, c.selected);
    for (const Key& key : c.keys) QTest::keyClick(&edit, key.key, key.modifiers);
    EXPECT_EQ(edit.text().toStdString(), c.text);
    EXPECT_EQ(edit.cursorPosition(), c.after);
    EXPECT_FALSE(edit.isUndoAvailable());
    EXPECT_FALSE(edit.isRedoAvailable());
  }
  EXPECT_EQ(QApplication::clipboard()->text().toStdString(), "pasted");

  ui::SecretLineEdit edit;
  EXPECT_EQ(edit.echoMode(), QLineEdit::Password);
  EXPECT_FALSE(edit.acceptDrops());
  EXPECT_EQ(edit.contextMenuPolicy(), Qt::NoContextMenu);
  QTest::keyClicks(&edit, "abcdef");
  edit.selectAll();
  QTest::keyClick(&edit, Qt::Key_C, Qt::ControlModifier);
  EXPECT_EQ(QApplication::clipboard()->text().toStdString(), "pasted") << "nothing copied";
  QApplication::clipboard()->clear();
}

// What a line edit tells its owner: each edit, as it is made (the texts
// it passes are overwritten in turn), and Enter.
TEST(SecretText, AnEditSignalsAsALineEditDoes) {
  ui::SecretLineEdit edit;
  std::vector<std::string> edited;
  QObject::connect(&edit, &QLineEdit::textEdited, [&](const QString& text) { edited.push_back(text.toStdString()); });
  QSignalSpy entered(&edit, &QLineEdit::returnPressed);
  QTest::keyClicks(&edit, "ab");
  QTest::keyClick(&edit, Qt::Key_Backspace);
  QTest::keyClick(&edit, Qt::Key_Backspace);
  QTest::keyClick(&edit, Qt::Key_Backspace);  // nothing left: no edit
  EXPECT_EQ(edited, (std::vector<std::string>{"a", "ab", "a", ""}));
  QTest::keyClick(&edit, Qt::Key_Return);
  EXPECT_EQ(entered.size(), 1);
  EXPECT_TRUE(edit.isModified());
}

// The typed characters' other copies: the key events' own texts (press and
// release), an input method's committed text, and what an input method may
// ask of the edit.
TEST(SecretText, AnEditOverwritesWhatTypedIt) {
  ui::SecretLineEdit edit;
  const QString pressed = Owned("k");
  const QString released = Owned("k");
  QKeyEvent press(QEvent::KeyPress, Qt::Key_K, Qt::NoModifier, pressed);
  QApplication::sendEvent(&edit, &press);
  QKeyEvent release(QEvent::KeyRelease, Qt::Key_K, Qt::NoModifier, released);
  QApplication::sendEvent(&edit, &release);
  EXPECT_EQ(edit.text().toStdString(), "k");
  EXPECT_TRUE(AllZero(pressed));
  EXPECT_TRUE(AllZero(released));

  const QString committed = Owned("ime");
  QInputMethodEvent composed(QStringLiteral("pre"), {});
  QApplication::sendEvent(&edit, &composed);
  QInputMethodEvent commit;
  commit.setCommitString(committed);
  QApplication::sendEvent(&edit, &commit);
  EXPECT_EQ(edit.text().toStdString(), "kime");
  EXPECT_TRUE(AllZero(committed));
  EXPECT_FALSE(edit.isUndoAvailable());

  for (const Qt::InputMethodQuery query :
       {Qt::ImSurroundingText, Qt::ImCurrentSelection, Qt::ImTextBeforeCursor, Qt::ImTextAfterCursor}) {
    SCOPED_TRACE(query);
    edit.selectAll();
    EXPECT_EQ(edit.inputMethodQuery(query).toString(), QString());
    QVariant asked;
    ASSERT_TRUE(QMetaObject::invokeMethod(&edit, "inputMethodQuery", Q_RETURN_ARG(QVariant, asked),
                                          Q_ARG(Qt::InputMethodQuery, query), Q_ARG(QVariant, QVariant())));
    EXPECT_EQ(asked.toString(), QString());
  }
  EXPECT_EQ(edit.inputMethodQuery(Qt::ImCursorPosition).toInt(), 4);
}

// Each text the edit replaces is overwritten, not only the last: a copy
// held of an earlier text is zeros once it was replaced; and wiping the
// edit overwrites its last.
TEST(SecretText, AnEditOverwritesEachTextItReplacesAndWipes) {
  ui::SecretLineEdit edit;
  QTest::keyClicks(&edit, "Made-up-2");
  const QString earlier = edit.text();
  QTest::keyClick(&edit, Qt::Key_Backspace);
  EXPECT_EQ(earlier.size(), 9);
  EXPECT_TRUE(AllZero(earlier));
  const QString last = edit.text();
  EXPECT_EQ(last.toStdString(), "Made-up-");
  ui::WipeLineEdit(edit);
  EXPECT_TRUE(AllZero(last));
  EXPECT_TRUE(edit.text().isEmpty());
  EXPECT_FALSE(edit.isUndoAvailable());
  QTest::keyClicks(&edit, "again");
  EXPECT_EQ(edit.text().toStdString(), "again");
}

// Every key with text is either typed by the edit itself, as a plain line
// edit would type it (with nothing to undo, and the key's text overwritten),
// or has its text refused: none is left to the line edit's own insert.
TEST(SecretText, EveryKeyWithTextIsTypedByTheEditOrRefused) {
  struct Case {
    const char* name;
    const char16_t* start;  // the cursor at its end, or all of it selected
    bool all;
    Qt::Key key;
    Qt::KeyboardModifiers modifiers;
    const char16_t* text;
    const char16_t* after;
  } cases[] = {
      {"a format character (ZWNJ)", u"abc", false, Qt::Key_unknown, Qt::NoModifier, u"\u200c", u"abc\u200c"},
      {"ZWNJ with Ctrl+Shift, as some layouts type it", u"abc", false, Qt::Key_unknown,
       Qt::ControlModifier | Qt::ShiftModifier, u"\u200c", u"abc\u200c"},
      {"ZWNJ over a selection", u"abc", true, Qt::Key_unknown, Qt::NoModifier, u"\u200c", u"\u200c"},
      {"outside the Basic Multilingual Plane", u"abc", false, Qt::Key_unknown, Qt::NoModifier, u"\U0001f511",
       u"abc\U0001f511"},
      {"a private-use character", u"abc", true, Qt::Key_unknown, Qt::NoModifier, u"\ue000", u"\ue000"},
      {"Ctrl+Alt text (AltGr)", u"abc", true, Qt::Key_Q, Qt::ControlModifier | Qt::AltModifier, u"@", u"@"},
      {"a pair never split at the longest", u"abcdefg", false, Qt::Key_unknown, Qt::NoModifier, u"\U0001f511",
       u"abcdefg"},
      {"Ctrl+letter: refused", u"abc", false, Qt::Key_R, Qt::ControlModifier, u"r", u"abc"},
      {"Ctrl+Shift+letter: refused", u"abc", true, Qt::Key_R, Qt::ControlModifier | Qt::ShiftModifier, u"R", u"abc"},
      {"a control character: refused", u"abc", true, Qt::Key_unknown, Qt::NoModifier, u"\a", u"abc"},
      {"a lone surrogate: refused", u"abc", false, Qt::Key_unknown, Qt::NoModifier, u"\xd800", u"abc"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ui::SecretLineEdit edit;
    edit.setMaxLength(8);
    const QString start = QString::fromUtf16(c.start);
    const QString after = QString::fromUtf16(c.after);
    QTest::keyClicks(&edit, start);
    if (c.all) edit.selectAll();
    const QString text = QString::fromUtf16(c.text);  // a buffer of its own, as a keyboard's
    QKeyEvent press(QEvent::KeyPress, c.key, c.modifiers, text);
    QApplication::sendEvent(&edit, &press);
    EXPECT_EQ(edit.text().toStdU16String(), after.toStdU16String());
    EXPECT_EQ(edit.cursorPosition(), edit.text().size());
    EXPECT_FALSE(edit.isUndoAvailable());
    if (after != start) {
      EXPECT_TRUE(AllZero(text)) << "the key's text is overwritten";
    }
  }
}

// A code typed, then replaced whole by one key the plain line edit would
// type and the edit now types itself: once the edit is wiped no piece of
// the code is left, in its undo history or anywhere else.
TEST(SecretText, AKeyThatTypesLeavesNoPieceOfTheCodeItReplaced) {
  // Pieces of 8 characters in order, one every 1 to 64 bytes; each code is
  // 16 distinct characters made up here, so no piece is there by chance.
  constexpr std::size_t kPiece = 8;
  struct Case {
    const char* name;
    const char* code;
    Qt::Key key;
    Qt::KeyboardModifiers modifiers;
    const char16_t* text;
  } cases[] = {
      {"ZWNJ", "ZQ7KW2XMP4VB9JT3", Qt::Key_unknown, Qt::NoModifier, u"\u200c"},
      {"outside the Basic Multilingual Plane", "PX3QZ8KWM5TB2VJR", Qt::Key_unknown, Qt::NoModifier, u"\U0001f511"},
      {"private use", "KM4XQ9ZWT7PB3RVJ", Qt::Key_unknown, Qt::NoModifier, u"\ue000"},
      {"Ctrl+Alt text", "WT8ZQ2XKP6MB4JVR", Qt::Key_Q, Qt::ControlModifier | Qt::AltModifier, u"@"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_EQ(test::CountCodePieces(c.code, kPiece).count, 0u) << "no stale copy to hide a new one";
    ui::SecretLineEdit edit;
    for (const char* key = c.code; *key != '\0'; ++key) QTest::keyClick(&edit, *key);
    ASSERT_GT(test::CountCodePieces(c.code, kPiece).count, 0u) << "the search finds the typed code";
    QTest::keyClick(&edit, Qt::Key_A, Qt::ControlModifier);
    QKeyEvent press(QEvent::KeyPress, c.key, c.modifiers, QString::fromUtf16(c.text));
    QApplication::sendEvent(&edit, &press);
    EXPECT_EQ(edit.text().toStdU16String(), std::u16string(c.text));
    ui::WipeLineEdit(edit);
    const test::CodePieces left = test::CountCodePieces(c.code, kPiece);
    EXPECT_EQ(left.count, 0u) << left.Describe();
  }
}

// Return, Escape and Tab have text too: in a dialog, through the window
// system, Tab and Shift+Tab still move the keyboard, Return still presses
// the default button and Escape still cancels, and none of them types.
TEST(SecretText, ReturnEscapeAndTabStillWorkInADialog) {
  QDialog dialog;
  auto* layout = new QHBoxLayout(&dialog);
  auto* first = new ui::SecretLineEdit(&dialog);
  auto* second = new ui::SecretLineEdit(&dialog);
  auto* ok = new QPushButton("Ok", &dialog);
  auto* cancel = new QPushButton("Cancel", &dialog);
  for (QWidget* w : {static_cast<QWidget*>(first), static_cast<QWidget*>(second), static_cast<QWidget*>(ok),
                     static_cast<QWidget*>(cancel)})
    layout->addWidget(w);
  ok->setDefault(true);
  QObject::connect(ok, &QPushButton::clicked, &dialog, &QDialog::accept);
  QObject::connect(cancel, &QPushButton::clicked, &dialog, &QDialog::reject);
  QSignalSpy finished(&dialog, &QDialog::finished);

  struct Case {
    const char* name;
    Qt::Key key;
    int result;
  } cases[] = {{"Return presses the default button", Qt::Key_Return, QDialog::Accepted},
               {"Enter presses it too", Qt::Key_Enter, QDialog::Accepted},
               {"Escape cancels", Qt::Key_Escape, QDialog::Rejected}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    finished.clear();
    dialog.show();
    dialog.activateWindow();
    first->setFocus();
    ASSERT_TRUE(test::WaitFor([&] { return QApplication::activeWindow() == &dialog && first->hasFocus(); }));
    QWindow* window = dialog.windowHandle();
    QTest::keyClick(window, 'a');
    QTest::keyClick(window, Qt::Key_Tab);
    EXPECT_TRUE(second->hasFocus());
    QTest::keyClick(window, 'b');
    QTest::keyClick(window, Qt::Key_Tab, Qt::ShiftModifier);
    EXPECT_TRUE(first->hasFocus());
    QTest::keyClick(window, 'c');  // over the "a" that Tab's focus selected
    EXPECT_EQ(first->text().toStdString(), "c");
    EXPECT_EQ(second->text().toStdString(), "b");
    QTest::keyClick(window, c.key);
    ASSERT_TRUE(test::WaitFor([&] { return !finished.isEmpty(); }));
    EXPECT_EQ(finished.front().front().toInt(), c.result);
    EXPECT_FALSE(dialog.isVisible());
    EXPECT_EQ(first->text().toStdString(), "c") << "nothing typed";
    EXPECT_FALSE(first->isUndoAvailable());
    ui::WipeLineEdit(*first);
    ui::WipeLineEdit(*second);
  }
}

}  // namespace
