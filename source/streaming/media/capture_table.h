#pragma once
// The per-class tables of shared capture objects (monitors, audio
// endpoints, video devices): eight slots, one mutex, objects owned by their
// slot, counted by reference and destroyed with the last one.
//
// An object whose source went away for good (its X server or sound server
// is gone) is retired: it leaves its slot, so the next session that asks
// for the index makes a new object and opens the source again, while the
// sessions still holding the old one drop their references to it as usual.

#include <algorithm>
#include <atomic>
#include <memory>
#include <mutex>
#include <vector>

constexpr int MAX_CAPTURE_INSTANCES = 8;

// The lost state shared by the capture classes.
class CCaptureLost {
public:
    bool isLost() const { return m_bLost.load() != 0; }
    // Marks the source lost; true for the first call only, so whoever gets
    // true says so and retires the object.
    bool markLost() { return m_bLost.exchange(1) == 0; }

private:
    std::atomic<int> m_bLost{0};
};

template <typename T>
struct CAPTURE_TABLE {
    std::mutex mutex;
    std::unique_ptr<T> slot[MAX_CAPTURE_INSTANCES];
    std::vector<std::unique_ptr<T>> retired;
};

// Drops a reference of obj among retired objects (under the owner's lock);
// the object to destroy when it was the last one.
template <typename T>
std::unique_ptr<T> capture_retired_drop(std::vector<std::unique_ptr<T>> &retired, const T *obj)
{
    auto it = std::find_if(retired.begin(), retired.end(), [obj](const std::unique_ptr<T> &p) { return p.get() == obj; });
    if (it == retired.end() || --(*it)->m_nRefCnt > 0)
        return nullptr;
    std::unique_ptr<T> gone = std::move(*it);
    retired.erase(it);
    return gone;
}

// The object of `index` with one more reference, made by make() (a
// std::unique_ptr<T>, reference count 0) on first use or after its source
// was lost; null for an index outside 0..7.
template <typename T, typename Make>
T *capture_table_take(CAPTURE_TABLE<T> &t, int index, Make make)
{
    if (index < 0 || index >= MAX_CAPTURE_INSTANCES)
        return nullptr;
    std::lock_guard<std::mutex> lock(t.mutex);
    // A lost object not yet retired by whoever saw the loss is retired
    // here: a session that asks again right after the loss opens the
    // source again rather than joining a capture that has ended.
    if (t.slot[index] && t.slot[index]->isLost())
        t.retired.push_back(std::move(t.slot[index]));
    if (!t.slot[index]) {
        t.slot[index] = make();
        if (!t.slot[index])
            return nullptr;
    }
    t.slot[index]->m_nRefCnt++;
    return t.slot[index].get();
}

// Drops a reference of obj, the object of `index` or a retired one; the
// last one destroys the object, outside the table lock because stopping it
// joins its capture thread.
template <typename T>
void capture_table_drop(CAPTURE_TABLE<T> &t, int index, const T *obj)
{
    if (index < 0 || index >= MAX_CAPTURE_INSTANCES)
        return;
    std::unique_ptr<T> gone;
    {
        std::lock_guard<std::mutex> lock(t.mutex);
        if (t.slot[index].get() != obj) {
            gone = capture_retired_drop(t.retired, obj);
        } else if (--t.slot[index]->m_nRefCnt <= 0) {
            gone = std::move(t.slot[index]);
        }
    }
}

// Takes obj out of its slot (see the top of this file). Any thread may
// call it, the object's own capture thread included.
template <typename T>
void capture_table_retire(CAPTURE_TABLE<T> &t, int index, const T *obj)
{
    if (index < 0 || index >= MAX_CAPTURE_INSTANCES)
        return;
    std::lock_guard<std::mutex> lock(t.mutex);
    if (t.slot[index].get() == obj)
        t.retired.push_back(std::move(t.slot[index]));
}

// Retires every object and marks it lost, so that the sessions holding one
// end as they do when a source goes away: what the objects were made with
// (their encoding) changed, and only new objects take the change up. The
// number of objects retired.
template <typename T>
int capture_table_renew(CAPTURE_TABLE<T> &t)
{
    std::lock_guard<std::mutex> lock(t.mutex);
    int n = 0;
    for (std::unique_ptr<T> &s : t.slot) {
        if (!s)
            continue;
        s->markLost();
        t.retired.push_back(std::move(s));
        n++;
    }
    return n;
}

template <typename T>
int capture_table_refs(CAPTURE_TABLE<T> &t, const T *obj)
{
    std::lock_guard<std::mutex> lock(t.mutex);
    return obj->m_nRefCnt;
}
