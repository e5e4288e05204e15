#pragma once
// The run's diagnostic trace, appended by the procedure and the computations
// on the user-interface thread. The window mirrors it in its hidden memo;
// tests read it directly.
//
// A line is a fixed label, or fixed labels each followed by a number
// ("GetLong prec = 4"), or a fixed label followed by a text of the caller
// ("Calc3 100,0012"), or a text made by the caller. Labels are string
// literals and only their address is kept; numbers are kept as numbers. A
// line becomes text only when it is read, so a heavy computation that writes
// thousands of lines allocates nothing for them: a labelled line with one
// number takes 16 bytes in storage that is kept from run to run.

#include <array>
#include <compare>
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <iterator>
#include <limits>
#include <memory>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

namespace librato {

// A fixed piece of a trace line: a string literal, checked at compile time.
class TraceLabel {
 public:
  // Implicit, so that call sites read add("Steps: ", n).
  template <std::size_t N>
  consteval TraceLabel(const char (&text)[N]) : text_(text) {}
  const char* text() const { return text_; }

 private:
  const char* text_;
};

// A number of a trace line, of any integer type, written in decimal.
class TraceNumber {
 public:
  template <std::integral T>
  requires(!std::same_as<T, bool>) TraceNumber(T value)  // NOLINT: implicit by design
      : bits_(static_cast<std::uint64_t>(value)), unsigned_(std::is_unsigned_v<T>) {}
  std::uint64_t bits() const { return bits_; }
  bool isUnsigned() const { return unsigned_; }

 private:
  std::uint64_t bits_;
  bool unsigned_;
};

class Trace {
 public:
  // Called after every change (a line added, or the trace emptied).
  using Listener = std::function<void()>;

  // A long run writes millions of lines; only the latest kKeep are kept, so
  // the trace never grows without bound. The storage is a ring of blocks:
  // adding never moves the lines already there, and once the ring is full
  // the newest line takes the place of the oldest.
  static constexpr std::size_t kKeep = 200000;

  Trace() = default;
  // A moved-from trace is empty.
  Trace(Trace&& other) noexcept { *this = std::move(other); }
  Trace& operator=(Trace&& other) noexcept;

  // A fixed line: add("CM").
  void add(TraceLabel label) { push(label.text(), kNoNumber); }
  // A label followed by a number: add("Steps: ", 11) is "Steps: 11".
  void add(TraceLabel label, TraceNumber number) {
    const bool fits = number.isUnsigned() ? number.bits() <= kMaxInline
                                          : static_cast<std::int64_t>(number.bits()) != kNoNumber;
    if (fits)
      push(label.text(), static_cast<std::int64_t>(number.bits()));
    else
      addParts(&label, &number, 1);
  }
  // Labels and numbers in turn: add("lAp = ", 3, "; rcnt = ", 7) is
  // "lAp = 3; rcnt = 7".
  void add(TraceLabel label, TraceNumber number, TraceLabel label2, TraceNumber number2);
  void add(TraceLabel label, TraceNumber number, TraceLabel label2, TraceNumber number2,
           TraceLabel label3, TraceNumber number3);
  void add(TraceLabel label, TraceNumber number, TraceLabel label2, TraceNumber number2,
           TraceLabel label3, TraceNumber number3, TraceLabel label4, TraceNumber number4);
  // A label followed by a text: add("Calc3 ", cell) is "Calc3 " + cell. The
  // text is copied into a place whose storage later lines and runs reuse.
  template <class Text>
  requires std::convertible_to<const Text&, std::string_view> &&
      (!std::integral<Text>)void add(TraceLabel label, const Text& text) {
    addText(label.text(), std::string_view(text));
  }
  // A line of text made by the caller (a string, a view, a pointer to
  // text), copied likewise. Literals go to the label overload instead.
  template <class Text>
  requires std::convertible_to<const Text&, std::string_view> &&
      (!std::is_array_v<Text>)void add(const Text& line) {
    addText(nullptr, std::string_view(line));
  }
  void clear();

  // How many older lines were dropped since the last clear(): lines()[i] is
  // line number dropped() + i of the trace.
  std::size_t dropped() const { return dropped_; }
  std::size_t size() const { return size_; }
  // The text of kept line i (0 the oldest).
  std::string line(std::size_t i) const;

  // The kept lines, oldest first, each made into text when it is read.
  class Lines {
   public:
    // Random access by line index; a line is made into text when read, so
    // the iterator hands out values, not references.
    class iterator {
     public:
      using iterator_concept = std::random_access_iterator_tag;
      using iterator_category = std::input_iterator_tag;
      using value_type = std::string;
      using difference_type = std::ptrdiff_t;
      using pointer = void;
      using reference = std::string;
      iterator() = default;
      iterator(const Trace* trace, std::size_t i) : trace_(trace), i_(i) {}
      std::string operator*() const { return trace_->line(i_); }
      std::string operator[](difference_type n) const { return *(*this + n); }
      iterator& operator++() {
        ++i_;
        return *this;
      }
      iterator operator++(int) {
        iterator before = *this;
        ++i_;
        return before;
      }
      iterator& operator--() {
        --i_;
        return *this;
      }
      iterator operator--(int) {
        iterator before = *this;
        --i_;
        return before;
      }
      iterator& operator+=(difference_type n) {
        i_ = static_cast<std::size_t>(static_cast<difference_type>(i_) + n);
        return *this;
      }
      iterator& operator-=(difference_type n) { return *this += -n; }
      friend iterator operator+(iterator it, difference_type n) { return it += n; }
      friend iterator operator+(difference_type n, iterator it) { return it += n; }
      friend iterator operator-(iterator it, difference_type n) { return it -= n; }
      friend difference_type operator-(const iterator& a, const iterator& b) {
        return static_cast<difference_type>(a.i_) - static_cast<difference_type>(b.i_);
      }
      bool operator==(const iterator& other) const { return i_ == other.i_; }
      auto operator<=>(const iterator& other) const { return i_ <=> other.i_; }

     private:
      const Trace* trace_ = nullptr;
      std::size_t i_ = 0;
    };

    explicit Lines(const Trace& trace) : trace_(&trace) {}
    std::size_t size() const { return trace_->size(); }
    bool empty() const { return trace_->size() == 0; }
    std::string operator[](std::size_t i) const { return trace_->line(i); }
    std::string front() const { return trace_->line(0); }
    std::string back() const { return trace_->line(trace_->size() - 1); }
    iterator begin() const { return {trace_, 0}; }
    iterator end() const { return {trace_, trace_->size()}; }

   private:
    const Trace* trace_;
  };
  Lines lines() const { return Lines(*this); }
  // The kept lines as a vector, for comparisons.
  std::vector<std::string> copyLines() const;
  // Number of lines equal to `line`.
  int count(std::string_view line) const;
  void setListener(Listener listener) { listener_ = std::move(listener); }

 private:
  // Places in blocks, addressed by a running number modulo kKeep; a block
  // is allocated when first used and kept until the trace goes.
  static constexpr std::size_t kBlock = 4000;
  static_assert(kKeep % kBlock == 0);
  template <class T>
  class Ring {
   public:
    T& place(std::size_t n) {
      const std::size_t p = n % kKeep;
      std::unique_ptr<T[]>& block = blocks_[p / kBlock];
      if (!block) block = std::make_unique<T[]>(kBlock);
      return block[p % kBlock];
    }
    // The block of place n (allocated when first used) and its place in it.
    T* block(std::size_t n, std::size_t& offset) {
      const std::size_t p = n % kKeep;
      std::unique_ptr<T[]>& b = blocks_[p / kBlock];
      if (!b) b = std::make_unique<T[]>(kBlock);
      offset = p % kBlock;
      return b.get();
    }
    const T& at(std::size_t n) const {
      const std::size_t p = n % kKeep;
      return blocks_[p / kBlock][p % kBlock];
    }

   private:
    std::array<std::unique_ptr<T[]>, kKeep / kBlock> blocks_{};
  };

  // One line. `label` is a literal, or one of the two tags below; `number`
  // follows the literal (kNoNumber meaning none), or is the running number
  // of the line's text or of its parts.
  struct Item {
    const char* label;
    std::int64_t number;
  };
  static constexpr std::int64_t kNoNumber = std::numeric_limits<std::int64_t>::min();
  static constexpr std::uint64_t kMaxInline = std::numeric_limits<std::int64_t>::max();
  static constexpr char kTextTag = 't';
  static constexpr char kPartsTag = 'p';
  // A line of up to four labels and numbers (also a single number that the
  // item cannot hold: kNoNumber itself, or an unsigned one above its range).
  struct Parts {
    static constexpr int kMax = 4;
    const char* label[kMax] = {};
    std::uint64_t bits[kMax] = {};
    unsigned unsignedMask = 0;  // bit k: number k is unsigned
    int count = 0;
  };
  // A line of a label (none for a caller's text) and a text.
  struct Text {
    const char* label = nullptr;
    std::string text;
  };

  void addText(const char* label, std::string_view text);
  void addParts(const TraceLabel* labels, const TraceNumber* numbers, int count);
  // Inline: the computations write thousands of lines in a row.
  void push(const char* label, std::int64_t number) {
    if (next_ == blockEnd_) seek();
    *next_++ = Item{label, number};
    if (size_ == kKeep)
      ++dropped_;  // the oldest line's place was the one just written
    else
      ++size_;
    if (listener_) notify();
  }
  // Points next_ at the place of the next line, in its block.
  void seek();
  void notify() const;

  Ring<Item> items_;  // by line number (dropped_ + index)
  // The place of the next line and the end of its block; equal when the
  // next line needs seek() (at a block's end, after clear or a move).
  Item* next_ = nullptr;
  Item* blockEnd_ = nullptr;
  Ring<Text> texts_;   // by text number
  Ring<Parts> parts_;  // by parts number
  std::size_t size_ = 0;
  std::size_t dropped_ = 0;
  std::size_t texts_count_ = 0;
  std::size_t parts_count_ = 0;
  Listener listener_;
};

}  // namespace librato
