// The stake progression shared by the live session and the simulator: a
// Labouchere list derived from the goal, the continuation guard, the stake,
// the deduction and the settlement of a spin.
//
// D is the number domain (numbers.hpp); V selects the live or the simulator
// variant of the rules. Every expression is evaluated in the order the rules
// write it, left to right, so an unusual number type fails on the same
// operation as the rules written in Python would.
#pragma once

#include "numbers.hpp"

#include <algorithm>
#include <array>
#include <cstddef>
#include <source_location>
#include <span>
#include <type_traits>
#include <utility>
#include <vector>

namespace brindle {

enum class Variant { live, simulator };

// The Labouchere list: entries are taken from both ends and added at the
// back. The entries live in [head, end) of an inline buffer (most sessions
// never outgrow it), moved to the heap when it is full. A removed entry that
// holds a reference is released at once, as the interpreter's list would
// drop it; a plain value (a double) is left where it was, unread.
template <class T>
class EntryList {
public:
    EntryList() = default;
    // Copies read only the live entries: the rest of the buffer may be unset.
    EntryList(const EntryList& other) { append(other); }
    EntryList& operator=(const EntryList& other) {
        if (this != &other) {
            clear();
            append(other);
        }
        return *this;
    }

    void assign(std::size_t n, const T& value) {
        clear();
        if constexpr (!holds_references) {
            if (n <= capacity_) {  // one fill, no check per entry
                std::fill_n(data_, n, value);
                head_ = 0;
                end_ = n;
                return;
            }
        }
        for (std::size_t i = 0; i < n; ++i) {
            push_back(value);
        }
    }
    bool empty() const { return head_ == end_; }
    std::size_t size() const { return end_ - head_; }
    const T& front() const { return data_[head_]; }
    const T& back() const { return data_[end_ - 1]; }
    void pop_front() {
        release(data_[head_++]);
        if (head_ == end_) {
            head_ = end_ = 0;
        }
    }
    void pop_back() {
        release(data_[--end_]);
        if (head_ == end_) {
            head_ = end_ = 0;
        }
    }
    void push_back(const T& value) {
        if (end_ == capacity_) {
            make_room();
        }
        data_[end_++] = value;
    }
    const T* begin() const { return data_ + head_; }
    const T* end() const { return data_ + end_; }

    // One settled spin of a non-empty list of plain values, with no branch
    // on the outcome: a win (`won` 1) takes off the first entry and then the
    // last (the only one, when one is left), a loss (`won` 0) appends
    // `value`. The value is written past the end either way; a win leaves it
    // there unread.
    void win_or_append(std::size_t won, const T& value)
        requires std::is_trivially_destructible_v<T>
    {
        if (end_ == capacity_) {
            make_room();
        }
        data_[end_] = value;
        const std::size_t several = end_ - head_ >= 2 ? 1 : 0;
        head_ += won;
        end_ += (1 - won) - (won & several);
    }

private:
    static constexpr std::size_t inline_capacity = 32;
    static constexpr bool holds_references = !std::is_trivially_destructible_v<T>;

    static void release(T& slot) {
        if constexpr (holds_references) {
            slot = T{};
        }
    }

    void clear() {
        while (!empty()) {
            pop_back();
        }
    }

    void append(const EntryList& other) {
        for (const T& e : other) {
            push_back(e);
        }
    }

    // Slides the entries to the start, or moves them to a heap buffer twice
    // the size when they fill the buffer.
    void make_room() {
        const std::size_t n = size();
        if (2 * head_ >= capacity_) {
            for (std::size_t i = 0; i < n; ++i) {
                data_[i] = std::move(data_[head_ + i]);
            }
            for (std::size_t i = n; i < end_; ++i) {
                release(data_[i]);
            }
        } else {
            std::vector<T> bigger(2 * capacity_);
            for (std::size_t i = 0; i < n; ++i) {
                bigger[i] = std::move(data_[head_ + i]);
            }
            for (std::size_t i = 0; i < inline_capacity; ++i) {
                release(inline_[i]);
            }
            heap_ = std::move(bigger);
            data_ = heap_.data();
            capacity_ = heap_.size();
        }
        head_ = 0;
        end_ = n;
    }

    std::array<T, inline_capacity> inline_;  // an entry is written before it is read
    std::vector<T> heap_;
    T* data_ = inline_.data();  // inline_ or heap_
    std::size_t capacity_ = inline_capacity;
    std::size_t head_ = 0, end_ = 0;
};

// A session's start in a pure domain D (doubles), from its settings alone:
// the balance and the list's entry, each rounded to 2 decimals, and the sums
// the guard and the split test compare with. It is the same for every
// session of the same settings, so a caller that plays many of them (the
// percentage) works it out once.
template <class D = MachineNumbers>
struct MachineStart {
    using Num = typename D::Num;  // a pure domain's plain value
    Num initial_balance = 0, goal = 0, max_loss = 0;
    Num balance = 0;    // round(initial_balance, 2)
    Num entry = 0;      // round(goal / 10, 2)
    Num target = 0;     // initial_balance + goal
    Num floor = 0;      // initial_balance - max_loss
    Num threshold = 0;  // 4 x goal, above which a lost stake is split

    MachineStart() = default;
    MachineStart(double ib, double g, double ml)
        : initial_balance(ib), goal(g), max_loss(ml), balance(D::round2(ib)),
          entry(D::round2(D::div(g, Const::ten))), target(D::add(ib, g)), floor(D::sub(ib, ml)),
          threshold(D::mul(Const::four, g)) {}
};

template <class D, Variant V>
class Progression {
public:
    using Num = typename D::Num;
    static constexpr bool live = V == Variant::live;

    Progression(Num initial_balance, Num goal, Num max_loss)
        : initial_balance_(std::move(initial_balance)), goal_(std::move(goal)),
          max_loss_(std::move(max_loss)) {
        if constexpr (D::pure) {
            start(MachineStart<D>(initial_balance_, goal_, max_loss_));
        } else {
            balance_ = D::round2(initial_balance_);
            Num entry = D::round2(D::div(goal_, Const::ten));
            list_.assign(10, entry);
        }
    }

    // A session of doubles from a start worked out before.
    explicit Progression(const MachineStart<D>& s)
        requires D::pure
        : initial_balance_(s.initial_balance), goal_(s.goal), max_loss_(s.max_loss) {
        start(s);
    }

    const Num& balance() const { return balance_; }
    std::size_t length() const { return list_.size(); }

    // The session taken up at a state met before (the odds' searches): its
    // balance and its list, the settings' sums kept.
    void resume(const Num& balance, std::span<const Num> entries) {
        balance_ = balance;
        list_.assign(0, Num{});
        for (const Num& e : entries) {
            list_.push_back(e);
        }
    }
    const EntryList<Num>& entries() const { return list_; }

    // The guard tested before every spin; `max_dozen` is the live table limit.
    bool may_continue(const Num* max_dozen = nullptr) const {
        if (list_.empty()) {
            return false;
        }
        Num target = fixed(target_, [&] { return D::add(initial_balance_, goal_); });
        if (!D::lt(balance_, target)) {
            return false;
        }
        Num floor = fixed(floor_, [&] { return D::sub(initial_balance_, max_loss_); });
        Num needed = D::add(floor, D::mul(Const::two, ends()));
        if (!D::ge(balance_, needed)) {
            return false;
        }
        if constexpr (live) {
            if (!D::le(ends(), *max_dozen)) {
                return false;
            }
        }
        return true;
    }

    // 2 x (first + last): the simulator's stake, and the live window's figure.
    Num doubled_ends(std::source_location loc = std::source_location::current()) const {
        return D::mul(Const::two, ends(loc), loc);
    }

    // The live per-corner amount, asked of the host before the stake is formed.
    Num per_corner() const
        requires live
    {
        return D::round2(D::div(list_.size() >= 2 ? ends() : list_.front(), Const::three));
    }

    Num stake() const {
        if constexpr (live) {
            return D::round2(D::mul(Const::two, list_.size() >= 2 ? ends() : list_.front()));
        } else {
            return doubled_ends();
        }
    }

    void deduct(const Num& bet_amount) { balance_ = D::round2(D::sub(balance_, bet_amount)); }

    void win(const Num& bet_amount) {
        list_.pop_front();
        if (!list_.empty()) {
            list_.pop_back();
        }
        Num gain = D::div(D::mul(Const::three, bet_amount), Const::two);
        if constexpr (live) {
            balance_ = D::round2(D::add(balance_, gain));
        } else {
            balance_ = D::iadd(balance_, gain);  // balance += gain, unrounded
        }
    }

    // win(bet_amount) when `won` is 1, lose(bet_amount) when it is 0. In a
    // pure domain a spin below the splitting threshold is settled with no
    // branch on the outcome (which the wheel makes unpredictable): the list
    // takes its win or its loss in one step and the balance is selected bit
    // for bit.
    void settle(std::size_t won, const Num& bet_amount) {
        if constexpr (D::pure) {
            // lose() splits unless bet_amount <= threshold (so a NaN stake too).
            const std::size_t split = (1 - won) & (D::le(bet_amount, threshold_) ? 0U : 1U);
            if (split == 0) {
                list_.win_or_append(won, bet_amount);
                Num gain = D::div(D::mul(Const::three, bet_amount), Const::two);
                Num after_win{};
                if constexpr (live) {
                    after_win = D::round2(D::add(balance_, gain));
                } else {
                    after_win = D::iadd(balance_, gain);
                }
                balance_ = D::select(won, after_win, balance_);
                return;
            }
        }
        if (won != 0) {
            win(bet_amount);
        } else {
            lose(bet_amount);
        }
    }

    void lose(const Num& bet_amount) {
        Num threshold = fixed(threshold_, [&] { return D::mul(Const::four, goal_); });
        if (D::le(bet_amount, threshold)) {
            list_.push_back(bet_amount);
            return;
        }
        Num half = D::round2(D::div(bet_amount, Const::two));
        list_.push_back(half);
        Num rounded = D::round2(bet_amount);
        list_.push_back(D::sub(rounded, half));
    }

    // The list emptied, or the balance at or above the goal.
    bool reached_goal() const {
        if (list_.empty()) {
            return true;
        }
        return D::ge(balance_, fixed(target_, [&] { return D::add(initial_balance_, goal_); }));
    }

    // The loss test of the live outcome, with its rounded 2 x (first + last).
    bool below_rounded_floor() const {
        Num floor = D::sub(initial_balance_, max_loss_);
        Num reserve = D::round2(D::mul(Const::two, ends()));
        return D::lt(balance_, D::add(floor, reserve));
    }

private:
    void start(const MachineStart<D>& s) {
        balance_ = s.balance;
        list_.assign(10, s.entry);
        target_ = s.target;
        floor_ = s.floor;
        threshold_ = s.threshold;
    }

    // A sum of the settings alone. In a pure domain (doubles) it is the same
    // every time, so it is worked out once, with the start; interpreter
    // numbers work it out at every use, where an odd type may fail or answer
    // otherwise.
    template <class Compute>
    static Num fixed(const Num& kept, Compute&& compute) {
        if constexpr (D::pure) {
            return kept;
        } else {
            return compute();
        }
    }

    // A failure is reported at the statement that uses the ends.
    Num ends(std::source_location loc = std::source_location::current()) const {
        return D::add(list_.front(), list_.back(), loc);
    }

    Num initial_balance_, goal_, max_loss_;
    Num target_{}, floor_{}, threshold_{};  // pure domains only: goal and floor sums, 4 x goal
    Num balance_{};
    EntryList<Num> list_;
};

}  // namespace brindle
