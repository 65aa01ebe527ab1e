#pragma once
// The CAN device dialog: adapter kind, adapter instance, bit rate, node
// addressing and connection options; its OK opens the adapter. The choices
// live in the configuration values (config.wlx keeps them).

#include <QDialog>
#include <QGroupBox>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

class QButtonGroup;
class QCheckBox;
class QGridLayout;
class QPushButton;
class QRadioButton;

// A group of radio buttons with one chosen entry (-1 = none) and an item
// list that can be refilled; entries fill the columns row by row. The click
// handler belongs to the group, so it survives a refill.
class TRadioGroup : public QGroupBox {
 public:
  TRadioGroup(QWidget* parent, const char* name, const std::string& caption, int columns);

  // Called with the entry's index when the user clicks an entry.
  void SetOnClick(std::function<void(int index)> onClick) { onClick_ = std::move(onClick); }

  void SetItems(const std::vector<std::string>& items);
  void Clear() { SetItems({}); }
  int Count() const { return static_cast<int>(buttons_.size()); }
  std::string Item(int index) const;
  void SetItemText(int index, const std::string& text);
  int ItemIndex() const;
  void SetItemIndex(int index);  // outside the items: none chosen
  QRadioButton* Button(int index) const { return buttons_.at(static_cast<std::size_t>(index)); }

 private:
  QGridLayout* grid_;
  QButtonGroup* group_;
  std::vector<QRadioButton*> buttons_;
  int columns_;
  std::function<void(int)> onClick_;
};

class TComForm : public QDialog {
  Q_OBJECT
 public:
  explicit TComForm(QWidget* parent = nullptr);

  void FormActivate();
  void RadioComClick();
  void OKButtonClick();
  void CancButtonClick();
  void FormClose();

  TRadioGroup* RadioCom;
  TRadioGroup* ComDevice;
  TRadioGroup* Baudrate_group;
  TRadioGroup* canopen_group;
  QCheckBox* CForce_RP;
  QCheckBox* cbLongTimeout;
  QCheckBox* Xtd_Can;
  QCheckBox* ErrorFrames;
  QPushButton* OKButton;
  QPushButton* CancButton;

  // The next filling of the instance list selects ComDeviceIndex.
  std::uint8_t ComDeviceRestorePending = 0;

  void done(int result) override;

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  bool closing_ = false;
};

inline TComForm* ComForm = nullptr;
