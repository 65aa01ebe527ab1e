#pragma once
// "Customer Default": the customer-protocol identification of the connected
// controller, the parameters whose values differ from their defaults (each
// with a check box), and Save, which writes "config.ini" into the chosen
// folder and runs the customer default creator beside the program.
// User-interface thread; the bound parameter list is read with RecordsLock.

#include <QDialog>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <vector>

#include "foundation/parameter_record.h"

class QLineEdit;
class QPushButton;
class QTableWidget;

class TCustDef : public QDialog {
  Q_OBJECT
 public:
  explicit TCustDef(QWidget* parent = nullptr);
  ~TCustDef() override;

  bool SetParamTable(const std::vector<ParameterRecord>* table, std::uint32_t length);
  void SetCustProtDetected(std::uint8_t detected);
  bool IsCustProtDetected() const;
  void SetAllowed(std::uint8_t allowed);
  bool IsAllowed() const;
  bool IsShown() const { return shown_ != 0; }
  void ResetCustProt();

  void FillParameterGrid();
  void CheckVersiontext();
  void ReceiveBitBtnClick();
  void SaveBitBtnClick();
  void CloseBitBtnClick() { close(); }
  void BrowseButtonClick();
  void ShowCustDefMessage(int code);

  // Where the creator is looked for (the program's folder) and how a folder
  // is chosen; tests replace both.
  static std::filesystem::path CreatorDirectory;
  static std::function<std::optional<std::filesystem::path>()> ChooseFolder;

  QLineEdit *Loctext, *Sizetext, *ProVertext, *SoftSigntext, *ParamVertext, *EepVertext, *Pathtext;
  QTableWidget* ParameterGrid;
  QPushButton *BrowseButton, *ReceiveBitBtn, *SaveBitBtn, *CloseBitBtn;

 protected:
  void showEvent(QShowEvent* event) override;
  void closeEvent(QCloseEvent* event) override;

 private:
  void FillIdentification();
  bool RunCreator(const std::filesystem::path& folder);

  const std::vector<ParameterRecord>* table_ = nullptr;
  std::uint32_t length_ = 0;
  std::uint8_t shown_ = 0;
  bool paramVersionValid_ = true;
  bool eepVersionValid_ = true;
};

inline TCustDef* CustDef = nullptr;
