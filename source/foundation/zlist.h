#pragma once
// A doubly linked list of data pointers under a mutex. The list owns the
// data: z_list_free frees every data block with free(), so data added must
// come from malloc. Walkers and removers hold `mutex` and follow `next`.

#include <mutex>

struct z_list_node {
    z_list_node *next;
    z_list_node *prev;
    void *data;
};

struct z_list {
    z_list_node *first;
    z_list_node *last;
    std::mutex mutex;
};

z_list *z_list_create();
// Appends data at the end. 1, or 0 for a null list or data or no memory.
int z_list_add_back(z_list *list, void *data);
int z_list_count(z_list *list);
// Unlinks and frees node (not its data); the caller holds the mutex.
void z_list_unlink(z_list *list, z_list_node *node);
// Frees every node, every data block and the list. Null is ignored.
void z_list_free(z_list *list);
