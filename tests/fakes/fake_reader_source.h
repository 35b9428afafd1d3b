#pragma once

#include "features/reader/reader_source.h"

namespace quorlin::test {

// The reader's queue as the test sets it: `setItems` changes it under a playing reader as the library would.
class FakeReaderSource final : public ReaderSource {
    Q_OBJECT
public:
    using ReaderSource::ReaderSource;
    QCoro::Task<QList<ReaderQueueItem>> open(QString folderId) override {
        openedWith << folderId;
        open_ = true;
        QList<ReaderQueueItem> out = items;
        co_return out;
    }
    QList<ReaderQueueItem> current() const override { return items; }
    void close() override { open_ = false; }
    void setItems(QList<ReaderQueueItem> next) {
        items = std::move(next);
        if (open_) emit changed();
    }

    QList<ReaderQueueItem> items;
    QStringList openedWith;
    bool open_ = false;
};

inline ReaderQueueItem queueItem(const QString& id, const QString& text, const QString& title = {}) {
    return {id, title.isEmpty() ? id.toUpper() : title, text, {}, {}, {}, {}};
}

} // namespace quorlin::test
