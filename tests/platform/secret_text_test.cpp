// A secret in a QString or a line edit is overwritten where it lies.

#include "platform/ui/secret_text.h"

#include <gtest/gtest.h>

#include <QLineEdit>
#include <QTest>

namespace {

bool AllZero(const QString& text) {
  for (const QChar c : text)
    if (c.unicode() != 0) return false;
  return true;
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

// In either echo mode the edit's characters are overwritten, it is empty
// with nothing to undo, and text typed afterwards, up to its longest, fills
// the room it kept without moving to a buffer of its own.
TEST(SecretText, WipingAnEditLeavesNothingToUndoAndRoomToType) {
  for (const QLineEdit::EchoMode mode : {QLineEdit::Normal, QLineEdit::Password}) {
    SCOPED_TRACE(mode);
    QLineEdit edit;
    edit.setEchoMode(mode);
    edit.setMaxLength(20);
    QTest::keyClicks(&edit, "Made-up-2");
    const QString held = edit.text();
    ui::WipeLineEdit(edit);
    EXPECT_TRUE(AllZero(held));
    EXPECT_TRUE(edit.text().isEmpty());
    EXPECT_FALSE(edit.isUndoAvailable());
    edit.undo();
    EXPECT_TRUE(edit.text().isEmpty());

    EXPECT_GE(edit.text().capacity(), 20);
    const QChar* room = edit.text().constData();
    QTest::keyClicks(&edit, "Made-up-3-longest-20");
    EXPECT_EQ(edit.text().size(), 20);
    EXPECT_EQ(edit.text().constData(), room) << "typed in place";
  }
}

}  // namespace
