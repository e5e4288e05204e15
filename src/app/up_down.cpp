/*
 * Two auto-repeating arrow buttons that step a number kept in an attached line edit. Each click
 * reads the field's current number clamped into [minimum, maximum], adds one or minus one, and
 * writes the clamped result back, so typed edits are kept and the ends hold. Until attach the
 * range is [0, 0] and no field is written.
 */
#include "app/up_down.h"

#include <QLineEdit>
#include <QToolButton>
#include <algorithm>

#include "app/conversions.h"
#include "link/mass_text.h"

namespace librato::app {

UpDown::UpDown(QWidget* parent)
    : QWidget(parent),
      associate_(nullptr),
      up_(new QToolButton(this)),
      down_(new QToolButton(this)),
      minimum_(0),
      maximum_(0),
      position_(0) {
  up_->setArrowType(Qt::UpArrow);
  down_->setArrowType(Qt::DownArrow);
  for (QToolButton* b : {up_, down_}) {
    b->setFocusPolicy(Qt::NoFocus);
    b->setAutoRepeat(true);
  }
  connect(up_, &QToolButton::clicked, this, [this] { stepBy(1); });
  connect(down_, &QToolButton::clicked, this, [this] { stepBy(-1); });
}

void UpDown::attach(QLineEdit* associate, int minimum, int maximum) {
  associate_ = associate;
  minimum_ = minimum;
  maximum_ = maximum;
  // The field is not touched here; the first step reads it anyway.
  position_ = minimum;
}

void UpDown::resizeEvent(QResizeEvent*) {
  const int half = height() / 2;
  up_->setGeometry(0, 0, width(), half);
  // Down takes the leftover pixel: a height of 21 gives up 10 and down 11.
  down_->setGeometry(0, half, width(), height() - half);
}

void UpDown::setPosition(int value) {
  position_ = std::clamp(value, minimum_, maximum_);
  if (associate_) associate_->setText(QString::number(position_));
}

int UpDown::followedPosition() const {
  if (associate_) {
    try {
      return std::clamp(StrToInt(associate_->text()), minimum_, maximum_);
    } catch (const ConversionError&) {
    }
  }
  return position_;
}

void UpDown::stepBy(int steps) {
  // The field may have been typed into since the last step: go on from it.
  position_ = followedPosition();
  setPosition(position_ + steps);
}

}  // namespace librato::app
