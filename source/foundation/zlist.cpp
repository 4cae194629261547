/*
 * Keeps a doubly linked list whose ends and links change under its mutex. Adding, counting and
 * freeing take the lock themselves, so a thread already holding it must not call them; unlinking
 * relies on the caller's lock.
 */
#include "foundation/zlist.h"

#include <cstdlib>
#include <new>

z_list *z_list_create()
{
    return new (std::nothrow) z_list{};
}

int z_list_add_back(z_list *list, void *data)
{
    if (list == nullptr || data == nullptr)
        return 0;
    z_list_node *node = (z_list_node *)calloc(1, sizeof(z_list_node));
    if (node == nullptr)
        return 0;
    // When 0 was returned above, the list has not taken the data and the caller still owns it.
    node->data = data;
    std::lock_guard<std::mutex> guard(list->mutex);
    node->prev = list->last;
    if (list->last != nullptr)
        list->last->next = node;
    else
        list->first = node;
    list->last = node;
    return 1;
}

int z_list_count(z_list *list)
{
    if (list == nullptr)
        return 0;
    std::lock_guard<std::mutex> guard(list->mutex);
    int n = 0;
    for (z_list_node *p = list->first; p != nullptr; p = p->next)
        n++;
    return n;
}

// The node is freed here, so a walker must fetch next and data before the call.
void z_list_unlink(z_list *list, z_list_node *node)
{
    if (list == nullptr || node == nullptr)
        return;
    if (node->prev != nullptr)
        node->prev->next = node->next;
    else
        list->first = node->next;
    if (node->next != nullptr)
        node->next->prev = node->prev;
    else
        list->last = node->prev;
    free(node);
}

void z_list_free(z_list *list)
{
    if (list == nullptr)
        return;
    {
        // The inner block releases the mutex before delete destroys it.
        std::lock_guard<std::mutex> guard(list->mutex);
        z_list_node *p = list->first;
        while (p != nullptr) {
            z_list_node *next = p->next;
            free(p->data);
            free(p);
            p = next;
        }
        list->first = list->last = nullptr;
    }
    delete list;
}
