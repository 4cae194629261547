#pragma once
// The per-class tables of shared capture objects (monitors, audio
// endpoints, video devices): eight slots, one mutex, objects owned by their
// slot, counted by reference and destroyed with the last one.

#include <memory>
#include <mutex>

constexpr int MAX_CAPTURE_INSTANCES = 8;

template <typename T>
struct CAPTURE_TABLE {
    std::mutex mutex;
    std::unique_ptr<T> slot[MAX_CAPTURE_INSTANCES];
};

// The object of `index` with one more reference, made by make() (a
// std::unique_ptr<T>, reference count 0) on first use; null for an index
// outside 0..7.
template <typename T, typename Make>
T *capture_table_take(CAPTURE_TABLE<T> &t, int index, Make make)
{
    if (index < 0 || index >= MAX_CAPTURE_INSTANCES)
        return nullptr;
    std::lock_guard<std::mutex> lock(t.mutex);
    if (!t.slot[index]) {
        t.slot[index] = make();
        if (!t.slot[index])
            return nullptr;
    }
    t.slot[index]->m_nRefCnt++;
    return t.slot[index].get();
}

// Drops a reference; the last one destroys the object, outside the table
// lock because stopping it joins its capture thread.
template <typename T>
void capture_table_drop(CAPTURE_TABLE<T> &t, int index)
{
    if (index < 0 || index >= MAX_CAPTURE_INSTANCES)
        return;
    std::unique_ptr<T> gone;
    {
        std::lock_guard<std::mutex> lock(t.mutex);
        T *obj = t.slot[index].get();
        if (!obj)
            return;
        if (--obj->m_nRefCnt <= 0)
            gone = std::move(t.slot[index]);
    }
}

template <typename T>
int capture_table_refs(CAPTURE_TABLE<T> &t, const T *obj)
{
    std::lock_guard<std::mutex> lock(t.mutex);
    return obj->m_nRefCnt;
}
