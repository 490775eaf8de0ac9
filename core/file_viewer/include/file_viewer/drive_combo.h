// The target drive combo the video and photo pages show: refilled from the drive list, and
// blinking three times (on a timer, so the event loop never waits) when the entry it selects
// names another drive than the page's target.
#pragma once

#include <QObject>
#include <QTimer>

class CPnItem;
class CPnItemComboBox;

class CDriveComboRefresher : public QObject {
  Q_OBJECT

 public:
  // panel is repainted at each blink step.
  explicit CDriveComboRefresher(CPnItem* panel);

  // Refills combo for the target letter (entry keys "1", "2", ...), the drive list rescanned
  // when asked, and selects its current entry; blinks when allowed and that entry names
  // another drive.
  void Refresh(CPnItemComboBox* combo, char targetLetter, bool rescan, bool mayBlink);
  bool IsBlinking() const { return m_nBlinkStep > 0; }

 private:
  void blinkStep();

  CPnItem* m_pPanel;
  CPnItemComboBox* m_pCombo = nullptr;
  QTimer m_BlinkTimer;
  int m_nBlinkStep = 0;
};
