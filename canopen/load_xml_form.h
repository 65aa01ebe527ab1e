#pragma once
// The XML PDO decoder window: lists the signals of a PDO description (the
// project file or any file with its tags), offers them in the tester window
// as "PDO.signal" rows, and decodes the signals the user puts into tester
// slots from the received frames, live, on a worker of its own.

#include <QWidget>
#include <filesystem>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "canopen/xml_decoder_worker.h"
#include "canopen/xml_pdo_decoder.h"

class QAction;
class QMenuBar;
class QTableWidget;

// What the decoder needs of the tester window; the program's wiring fills it.
// All members are called on the user-interface thread; an empty one is skipped.
struct XmlDecoderHooks {
  // The tester frees all its PDO-item slots.
  std::function<void()> ClearPdoSlots;
  // Frees the slot holding grid row `row` or gives the row the first free slot.
  std::function<void(std::int32_t row, const std::string& name)> ToggleSlot;
  // The tester's slots: the grid row of each PDO-item slot, else -1.
  std::function<xmldecoder::SlotRows()> PdoSlotRows;
  std::function<void(int slot, const std::string& text, double value)> ShowSlotValue;
  // The tester's PdoGrid rows (row 0 the titles), shown.
  std::function<void(const std::vector<std::string>& rows)> ShowPdoGrid;
};
XmlDecoderHooks& XmlDecoderWindowHooks();

class TFLoadXml : public QWidget {
 public:
  explicit TFLoadXml(QWidget* parent = nullptr);
  ~TFLoadXml() override;

  // The menu's Load (also the tester's load button): asks for a file and loads it.
  void Load1Click();
  // Loads `file`; false (after the "File Error" box) when it gives no signals.
  bool LoadFile(const std::filesystem::path& file);
  // Puts the signal of grid row `row` (1 = the first signal) into a tester
  // slot or takes it out again; the header row does nothing.
  void GridSelectCell(int column, int row);
  // The per-frame hook (receive thread).
  static void Receive(const CanFrame& frame);

  bool DecodingArmed() const;
  const xmldecoder::DecoderWorker* DecoderThread() const { return worker_.get(); }
  // The values waiting for the user-interface thread, shown now.
  void ShowValues();

  QMenuBar* MainMenu1;
  QAction* Load1;
  QTableWidget* Grid;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  friend class LoadXmlGridDelegate;
  void ShowTable(const xmldecoder::SignalTable& table);
  void FitColumns();
  // Takes the tester's slots and hands them with the table to the worker.
  void RefreshDecoding();

  std::shared_ptr<const xmldecoder::SignalTable> table_;
  xmldecoder::SlotRows slots_ = xmldecoder::NoSlots();
  std::set<int> heldRows_;
  int hoverRow_ = -1;
  std::unique_ptr<xmldecoder::DecoderWorker> worker_;
};

inline TFLoadXml* FLoadXml = nullptr;
