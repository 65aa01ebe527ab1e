#pragma once
// Secrets typed into line edits: their characters are overwritten where they
// lie before Qt lets the memory go, which it would free with the text still in it.

#include <QString>

class QLineEdit;

namespace ui {

// Overwrites the whole buffer `text` holds, and so the text of every QString
// that shares it, then empties `text`. A literal's text (no buffer) is left.
void WipeText(QString& text);

// Overwrites the edit's text in its own buffer, then empties the edit and its
// undo history. The edit keeps an empty buffer with room for its longest
// text, so that typing fills it in place instead of leaving the shorter
// texts behind in buffers it outgrew.
void WipeLineEdit(QLineEdit& edit);

}  // namespace ui
