/*
 * Runs the device-configuration dialog: adapter kind, adapter instance, bit rate, protocol and
 * options, each radio list a TRadioGroup whose button ids equal their positions. Every showing
 * copies the configuration into the controls; RadioComClick then refills the instance list for the
 * chosen kind and, once per showing, restores the stored instance. OK rereads the configuration
 * file, puts the choices into Config and the option globals, and selects and starts the adapter
 * through the front end. done runs FormClose once per showing, which resets the node list through
 * a command hook.
 */
#include "core/windows/com_form.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QPushButton>
#include <QRadioButton>
#include <QVBoxLayout>
#include <algorithm>

#include "core/can/front_end.h"
#include "core/windows/com_form_args.h"
#include "core/drivers/intrepid_driver.h"
#include "core/drivers/ixxat_v2_driver.h"
#include "core/drivers/ixxat_v4_driver.h"
#include "core/drivers/vector_driver.h"
#include "core/windows/help_viewer.h"
#include "core/windows/main_commands.h"
#include "core/windows/main_form.h"
#include "core/windows/language_appliers.h"
#include "core/engine/main_globals.h"
#include "foundation/config_file.h"
#include "foundation/language_texts.h"
#include "platform/ui/cp1252.h"
#include "platform/ui/dialog_service.h"
#include "platform/ui/first_input.h"

namespace {

constexpr int kHelpContext = 11;
// OutTimer interval in ms, and below it the longer one used when LongTimeout is checked.
constexpr int kOutTimerMs = 500;
constexpr int kOutTimerLongMs = 7500;

QCheckBox* MakeCheck(QWidget* parent, const char* name, const char* caption) {
  auto* box = new QCheckBox(ui::ToQString(caption), parent);
  box->setObjectName(name);
  return box;
}

// The instances of the adapter kind of a device-list entry. Listing Vector
// channels or Intrepid devices selects that kind in the front end.
std::vector<std::string> ListInstances(int deviceIndex, QCheckBox* extended) {
  std::vector<std::string> items;
  // Cases follow RadioCom's entry order, e.g. index 4 lists channels. Each case also sets whether
  // extended identifiers may be chosen; entry 1 clears the box too. An unknown index such as -1
  // yields an empty list and leaves the box as it was.
  switch (deviceIndex) {
    case 0:
      extended->setEnabled(true);
      ixxat::IxxatV2ListBoards(items);
      break;
    case 1:
      items = {"USB", "PCI", "PCMCIA"};
      extended->setEnabled(false);
      extended->setChecked(false);
      break;
    case 2:
    case 3:
      items = {"USB"};
      extended->setEnabled(true);
      break;
    case 4:
      extended->setEnabled(true);
      items = VectorListChannels();
      break;
    case 5:
      extended->setEnabled(false);
      items = IntrepidListDevices();
      break;
    case 6:
      extended->setEnabled(true);
      ixxat::IxxatV4ListDevices(items);
      break;
    default:
      break;
  }
  return items;
}

}  // namespace

TRadioGroup::TRadioGroup(QWidget* parent, const char* name, const std::string& caption, int columns)
    : QGroupBox(ui::ToQString(caption), parent),
      grid_(new QGridLayout(this)),
      group_(new QButtonGroup(this)),
      columns_(columns) {
  setObjectName(name);
  group_->setExclusive(true);
  // The id is the button's position, set by SetItems; with no handler a click does nothing more.
  connect(group_, &QButtonGroup::idClicked, this, [this](int index) {
    if (onClick_) onClick_(index);
  });
}

void TRadioGroup::SetItems(const std::vector<std::string>& items) {
  // Out of the group before deletion, so the group holds no stale pointer and the new buttons can
  // reuse ids 0 upward.
  for (QRadioButton* b : buttons_) {
    group_->removeButton(b);
    delete b;
  }
  buttons_.clear();
  for (const std::string& text : items) {
    const int index = Count();
    auto* b = new QRadioButton(ui::ToQString(text), this);
    b->setObjectName(objectName() + QString::number(index));
    group_->addButton(b, index);
    // Row by row: with two columns, entry 3 goes to row 1, column 1.
    grid_->addWidget(b, index / columns_, index % columns_);
    // Shown now rather than by the layout's later pass, so that a refill
    // while the dialog opens can give an entry the keyboard at once.
    b->show();
    buttons_.push_back(b);
  }
}

std::string TRadioGroup::Item(int index) const { return ui::FromQString(Button(index)->text()); }

void TRadioGroup::SetItemText(int index, const std::string& text) {
  if (index >= 0 && index < Count()) Button(index)->setText(ui::ToQString(text));
}

// -1 when no button is checked.
int TRadioGroup::ItemIndex() const { return group_->checkedId(); }

void TRadioGroup::SetItemIndex(int index) {
  if (index >= 0 && index < Count()) {
    Button(index)->setChecked(true);
    return;
  }
  // None chosen: an exclusive group keeps one checked, so lift it briefly.
  group_->setExclusive(false);
  for (QRadioButton* b : buttons_) b->setChecked(false);
  group_->setExclusive(true);
}

TComForm::TComForm(QWidget* parent) : QDialog(parent) {
  setObjectName("ComForm");
  setWindowTitle(ui::ToQString(" Corvan - Device Configuration -"));
  help::SetContext(this, kHelpContext);

  RadioCom = new TRadioGroup(this, "RadioCom", "Select Device", 1);
  // Order matters: each entry's position is the device index that ListInstances and OKButtonClick
  // test.
  RadioCom->SetItems({"IXXAT VCI V2", "IFAK", "PEAK", "Kvaser", "Vector", "Intrepid", "IXXAT VCI V4"});
  ComDevice = new TRadioGroup(this, "ComDevice", "Com Device", 2);
  Baudrate_group = new TRadioGroup(this, "Baudrate_group", "Select Baud Rate", 2);
  Baudrate_group->SetItems(
      {"  20  Kbps", "  50  Kbps", "125  Kbps", "250  Kbps", "500  Kbps", "800  Kbps", "1000  Kbps"});
  canopen_group = new TRadioGroup(this, "canopen_group", "Device Protocol", 2);
  canopen_group->SetItems({"Standard (Node/Subnode)", "CANOpen"});
  CForce_RP = MakeCheck(this, "CForce_RP", "Force Remote Protocol");
  cbLongTimeout = MakeCheck(this, "cbLongTimeout", "LongTimeout");
  Xtd_Can = MakeCheck(this, "Xtd_Can", "Extended Format");
  ErrorFrames = MakeCheck(this, "ErrorFrames", "ErrorFrames");
  Xtd_Can->setChecked(false);
  ErrorFrames->setChecked(true);
  OKButton = new QPushButton(ui::ToQString("&OK"), this);
  OKButton->setObjectName("OKButton");
  CancButton = new QPushButton(ui::ToQString("&Cancel"), this);
  CancButton->setObjectName("CancButton");

  auto* layout = new QGridLayout(this);
  layout->addWidget(RadioCom, 0, 0, 2, 1);
  layout->addWidget(ComDevice, 0, 1);
  layout->addWidget(Baudrate_group, 1, 1);
  layout->addWidget(canopen_group, 2, 0, 1, 2);
  auto* options = new QHBoxLayout;
  for (QCheckBox* box : {CForce_RP, cbLongTimeout, Xtd_Can, ErrorFrames}) options->addWidget(box);
  layout->addLayout(options, 3, 0, 1, 2);
  auto* buttons = new QHBoxLayout;
  buttons->addStretch(1);
  buttons->addWidget(OKButton);
  buttons->addWidget(CancButton);
  layout->addLayout(buttons, 4, 0, 1, 2);

  RadioCom->SetOnClick([this](int) { RadioComClick(); });
  connect(OKButton, &QPushButton::clicked, this, [this] { OKButtonClick(); });
  connect(CancButton, &QPushButton::clicked, this, [this] { CancButtonClick(); });
}

void TComForm::showEvent(QShowEvent* event) {
  QDialog::showEvent(event);
  // Cleared at each showing so the next close runs FormClose again.
  closing_ = false;
  FormActivate();
}

void TComForm::FormActivate() {
  // Before the first language load (no profile applied yet) the built-in
  // English captions stay.
  if (LanguageTextsLoaded) SetTextsComForm(this);
  Baudrate_group->SetItemIndex(Config.BitRateIndex);
  RadioCom->SetItemIndex(Config.DeviceIndex);
  // Only the refill during this showing restores the stored instance; a later kind change by the
  // user leaves the new list unselected rather than applying another kind's index.
  ComDeviceRestorePending = 1;
  canopen_group->SetItemIndex(Config.CanOpenMode);
  CForce_RP->setChecked(Config.ForceRemoteProt != 0);
  cbLongTimeout->setChecked(LongTimeout != 0);
  // Runs after RadioCom holds the stored kind, so the list is the one the stored instance index
  // belongs to.
  RadioComClick();
  // The keyboard on the adapter kind in use at every opening. Left to the
  // focus chain it sat on a bit rate not chosen, where an arrow or Space
  // would choose that one.
  if (RadioCom->Count() > 0) ui::GiveFirstInput(RadioCom->Button(std::max(RadioCom->ItemIndex(), 0)));
}

void TComForm::RadioComClick() {
  ComDevice->Clear();
  ComDevice->SetItems(ListInstances(RadioCom->ItemIndex(), Xtd_Can));
  if (ComDeviceRestorePending) {
    ComDeviceRestorePending = 0;
    ComDevice->SetItemIndex(Config.ComDeviceIndex);
  }
}

void TComForm::OKButtonClick() {
  // With no instance chosen the dialog stays open and nothing is changed.
  if (ComDevice->ItemIndex() < 0) {
    ui::MessageDlg("NO COM DEVICE FOUND", ui::MsgIcon::Error, ui::Ok);
    return;
  }
  // An open adapter is stopped before any setting changes.
  if (CanFrontEnd::AdapterOpen.load()) CanFrontEnd::Stop();
  accept();

  // The file's values replace what changed in memory since it was written;
  // then this dialog's choices go on top.
  if (LeggiCfg() != 0) {
    CaricaDefault();
    ui::MessageDlg(ShownLanguageText(TxtConfigCorrupted), ui::MsgIcon::Warning, ui::Ok);
  }
  // Any entry after the first counts as CANOpen; none chosen counts as standard.
  Config.CanOpenMode = canopen_group->ItemIndex() > 0 ? 1 : 0;
  Config.ForceRemoteProt = CForce_RP->isChecked() ? 1 : 0;
  LongTimeout = cbLongTimeout->isChecked() ? 1 : 0;
  if (MainForm) MainForm->OutTimer->SetInterval(LongTimeout ? kOutTimerLongMs : kOutTimerMs);
  // None chosen stores 0, the first bit rate.
  Config.BitRateIndex = static_cast<std::uint8_t>(Baudrate_group->ItemIndex() < 0 ? 0 : Baudrate_group->ItemIndex());
  Config.DeviceIndex = static_cast<std::uint8_t>(RadioCom->ItemIndex() < 0 ? 0 : RadioCom->ItemIndex());
  // Not negative here, checked at the top.
  Config.ComDeviceIndex = static_cast<std::uint8_t>(ComDevice->ItemIndex());

  ComChoices choices;
  // The raw indexes go to the argument builder; Config keeps the clamped copies.
  choices.deviceIndex = RadioCom->ItemIndex();
  choices.comDeviceIndex = ComDevice->ItemIndex();
  choices.bitRateIndex = Config.BitRateIndex;
  choices.errorFrames = ErrorFrames->isChecked();
  choices.extendedIds = Xtd_Can->isChecked();
  if (choices.deviceIndex == 0) {
    // The board behind the entry; on failure the driver has said why.
    if (ixxat::IxxatV2SelectBoard(choices.comDeviceIndex, choices.boardType, choices.boardNumber) == 0) return;
  }
  const ComOpen open = ComOpenArgs(choices);
  // The kind is selected first; Start runs only if that succeeded, and either failure's text is
  // shown.
  CanResult result = CanFrontEnd::SelectAdapter(open.kind);
  if (result == 0) {
    const AdapterOpenArgs& a = open.args;
    result = CanFrontEnd::Start(a.device, a.bitRate, a.hardware, a.channel, a.spare, a.errorFrames, a.extendedIds);
  }
  if (result != 0) {
    ui::MessageDlg(CanFrontEnd::ResultText(result), ui::MsgIcon::Error, ui::Ok);
    return;
  }
  // Only after a successful start does the main form enable its communication controls.
  if (MainForm) MainForm->Abilita_oggetti_comunicazioni();
}

void TComForm::CancButtonClick() { reject(); }

void TComForm::done(int result) {
  // accept, reject and other closes all end here; the flag makes FormClose run once per showing.
  if (!closing_) {
    closing_ = true;
    FormClose();
  }
  QDialog::done(result);
}

void TComForm::FormClose() {
  // Does nothing when no ResetNodeList hook is installed.
  if (const auto& reset = commands::CommandHooks().ResetNodeList) reset();
}
