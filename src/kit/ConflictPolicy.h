#pragma once

#include "kit/Worker.h"

#include <QCoreApplication>
#include <QCoroTask>
#include <QList>
#include <QString>

#include <functional>
#include <optional>

enum class ConflictAnswer { replace, skip, replaceAll, skipAll };

// Whether an item whose target exists is written: asked per item until a
// "Replace All" or "Skip All" settles the rest; replaced without asking when
// asking is off.
class ConflictPolicy {
    Q_DECLARE_TR_FUNCTIONS(ConflictPolicy)

public:
    explicit ConflictPolicy(bool askBeforeReplacing);

    // The decision for every existing target from now on: nothing means ask,
    // true replace, false skip.
    std::optional<bool> standing;

    // True (write) for a missing target; else the standing decision.
    std::optional<bool> decision(bool targetExists) const;
    // Whether the item is written; the "All" answers become the standing decision.
    bool apply(ConflictAnswer answer);

    bool operator==(const ConflictPolicy& other) const = default;

    // The button text of an answer.
    static QString title(ConflictAnswer answer);
    // Every answer, in declaration order.
    static QList<ConflictAnswer> answers();

    // The items to write, in input order. `exists` is blocking and runs on the
    // worker pool once per item; `ask` is asked on the main thread, one item at
    // a time, only for existing targets without a standing decision.
    template <typename Item>
    static QCoro::Task<QList<Item>> resolve(QList<Item> items, bool askBeforeReplacing,
        std::function<bool(const Item&)> exists, std::function<QCoro::Task<ConflictAnswer>(const Item&)> ask);
};

template <typename Item>
QCoro::Task<QList<Item>> ConflictPolicy::resolve(QList<Item> items, bool askBeforeReplacing,
    std::function<bool(const Item&)> exists, std::function<QCoro::Task<ConflictAnswer>(const Item&)> ask)
{
    QList<Item> kept;
    if (items.isEmpty())
        co_return kept;
    ConflictPolicy policy(askBeforeReplacing);
    for (const Item& item : items) {
        auto check = [exists, item] { return exists(item); };
        const bool present = co_await onWorker(std::move(check));
        const std::optional<bool> decided = policy.decision(present);
        bool write = false;
        if (decided)
            write = *decided;
        else
            write = policy.apply(co_await ask(item));
        if (write)
            kept.append(item);
    }
    co_return kept;
}
