/*
 * Records trace lines as small items, each a label pointer and a 64-bit number, and builds their
 * text only when read. Free text or two to four labelled numbers go into a side-store slot, and
 * the item holds the address of kTextTag or kPartsTag with the slot index. Items are read at
 * dropped_ + i, skipping the dropped_ oldest.
 */
#include "trace.h"

#include <charconv>
#include <utility>

namespace librato {

namespace {
template <typename Int>
void AppendNumber(std::string& text, Int n) {
  // 24 characters hold any 64-bit integer: at most 20 digits, or 19 and a sign.
  char digits[24];
  const auto result = std::to_chars(digits, digits + sizeof digits, n);
  text.append(digits, result.ptr);
}
}  // namespace

Trace& Trace::operator=(Trace&& other) noexcept {
  if (this == &other) return *this;
  items_ = std::move(other.items_);
  // The moved-from trace is left empty, with no cursor, zero counts and no listener.
  next_ = std::exchange(other.next_, nullptr);
  blockEnd_ = std::exchange(other.blockEnd_, nullptr);
  texts_ = std::move(other.texts_);
  parts_ = std::move(other.parts_);
  size_ = std::exchange(other.size_, 0);
  dropped_ = std::exchange(other.dropped_, 0);
  texts_count_ = std::exchange(other.texts_count_, 0);
  parts_count_ = std::exchange(other.parts_count_, 0);
  listener_ = std::exchange(other.listener_, nullptr);
  return *this;
}

// Points the write cursor at the slot of item dropped_ + size_ and marks where its block ends.
void Trace::seek() {
  std::size_t offset = 0;
  Item* block = items_.block(dropped_ + size_, offset);
  next_ = block + offset;
  blockEnd_ = block + kBlock;
}

void Trace::notify() const { listener_(); }

void Trace::add(TraceLabel label, TraceNumber number, TraceLabel label2, TraceNumber number2) {
  const TraceLabel labels[] = {label, label2};
  const TraceNumber numbers[] = {number, number2};
  addParts(labels, numbers, 2);
}

void Trace::add(TraceLabel label, TraceNumber number, TraceLabel label2, TraceNumber number2,
                TraceLabel label3, TraceNumber number3) {
  const TraceLabel labels[] = {label, label2, label3};
  const TraceNumber numbers[] = {number, number2, number3};
  addParts(labels, numbers, 3);
}

void Trace::add(TraceLabel label, TraceNumber number, TraceLabel label2, TraceNumber number2,
                TraceLabel label3, TraceNumber number3, TraceLabel label4, TraceNumber number4) {
  const TraceLabel labels[] = {label, label2, label3, label4};
  const TraceNumber numbers[] = {number, number2, number3, number4};
  addParts(labels, numbers, 4);
}

void Trace::addParts(const TraceLabel* labels, const TraceNumber* numbers, int count) {
  Parts& p = parts_.place(parts_count_);
  p.count = count;
  p.unsignedMask = 0;
  for (int k = 0; k < count; ++k) {
    p.label[k] = labels[k].text();
    p.bits[k] = numbers[k].bits();
    // Bit k marks an unsigned number: signed -1 then unsigned 5 give mask 0b10, and line() prints
    // the bits as unsigned or signed 64-bit accordingly.
    if (numbers[k].isUnsigned()) p.unsignedMask |= 1u << k;
  }
  // The item's number is the slot index, which line() uses to find these parts again.
  push(&kPartsTag, static_cast<std::int64_t>(parts_count_++));
}

void Trace::addText(const char* label, std::string_view text) {
  Text& t = texts_.place(texts_count_);
  t.label = label;
  t.text.assign(text);  // within the capacity an earlier line left there
  push(&kTextTag, static_cast<std::int64_t>(texts_count_++));
}

void Trace::clear() {
  // The blocks stay: the next run writes into them without allocating.
  size_ = 0;
  dropped_ = 0;
  // seek() finds the cursor again from dropped_ + size_, both now zero.
  next_ = blockEnd_ = nullptr;
  texts_count_ = 0;
  parts_count_ = 0;
  if (listener_) listener_();
}

std::string Trace::line(std::size_t i) const {
  const Item& item = items_.at(dropped_ + i);
  std::string text;
  // Labels are compared by address: only the two tags mark side-store items; any other label is
  // printed as text followed by its number unless it is kNoNumber.
  if (item.label == &kTextTag) {
    const Text& t = texts_.at(static_cast<std::size_t>(item.number));
    if (t.label) text = t.label;
    text += t.text;
  } else if (item.label == &kPartsTag) {
    const Parts& p = parts_.at(static_cast<std::size_t>(item.number));
    for (int k = 0; k < p.count; ++k) {
      text += p.label[k];
      if (p.unsignedMask & (1u << k))
        AppendNumber(text, p.bits[k]);
      else
        AppendNumber(text, static_cast<std::int64_t>(p.bits[k]));
    }
  } else {
    text = item.label;
    if (item.number != kNoNumber) AppendNumber(text, item.number);
  }
  return text;
}

std::vector<std::string> Trace::copyLines() const {
  std::vector<std::string> out;
  out.reserve(size_);
  for (std::size_t i = 0; i < size_; ++i) out.push_back(line(i));
  return out;
}

int Trace::count(std::string_view line) const {
  int n = 0;
  // Builds the text of every kept line to compare, so the cost grows with size_.
  for (std::size_t i = 0; i < size_; ++i) n += this->line(i) == line;
  return n;
}

}  // namespace librato
