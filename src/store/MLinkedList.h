// A doubly linked list of pointers to elements, with an optional order, an
// optional refusal of duplicates and one built-in cursor that survives the
// removal of the element it stands on.
//
// An ordered list keeps, while it is known to be in order, an index of its
// nodes in a balanced tree, in the very order of the list: ordered insertion,
// the duplicate test and the searches by the comparator then cost a logarithm
// instead of a walk, with exactly the results of the walk (the first match in
// list order; an equal element goes after its equals). An element that sorts
// after the last one is appended at once. A caller that changes how a stored
// element sorts calls CurrentChanged for the current element, or ForgetOrder;
// a list out of order, or one whose index could not be allocated, walks.
//
// Behaviour is chosen by a byte of flags, normally set right after
// construction. Unless FlagKeepData is set the list owns its elements: each is
// a single object on the heap, destroyed when its node is removed. A refused
// Add leaves the element with the caller. Nothing is thrown or printed; every
// failure is a result value that leaves the list unchanged.
#ifndef QUILLET_MLINKEDLIST_H
#define QUILLET_MLINKEDLIST_H

#include <new>
#include <set>

enum : char {
    FlagAllowDuplicates = 1,
    FlagSorted = 2,
    FlagDescending = 4,
    FlagAddToEnd = 8,
    FlagUseComparator = 16,
    FlagDeleteAllMatches = 32,
    FlagKeepData = 64,
};

template <class T> class MNode {
public:
    MNode() = default;
    ~MNode()
    {
        delete Data;
        Data = nullptr;
    }
    MNode(const MNode&) = delete;
    MNode& operator=(const MNode&) = delete;

    int Key = 0;
    T* Data = nullptr;
    MNode* NextNode = nullptr;
    MNode* PrevNode = nullptr;
};

template <class T> class MLinkedList {
public:
    using Comparator = int (*)(T*, T*);

    MLinkedList() { SetDefaultFlags(); }
    ~MLinkedList() { DeleteAll(); }
    MLinkedList(const MLinkedList&) = delete;
    MLinkedList& operator=(const MLinkedList&) = delete;

    // Adds Data with Key where the flags put it; false for a null element, a
    // refused duplicate or a node that cannot be allocated.
    bool Add(T* Data, int Key)
    {
        if (Data == nullptr)
            return false;
        if (SortsAfterLast(Data, Key))
            return AddIndexed(Index.end(), LastNode, Data, Key, false);  // nothing stored can equal it
        if (Indexed)
            return AddByIndex(Data, Key);
        const bool byComparator = OrdersByComparator();
        if (!CheckFlag(FlagAllowDuplicates)) {
            const bool duplicate = byComparator ? Find(Data) : FindKey(Key);
            if (duplicate)
                return false;
        }
        if (!CheckFlag(FlagSorted)) {
            if (CheckFlag(FlagAddToEnd))
                return AddNode(LastNode, Data, Key, false);
            return AddNode(FirstNode, Data, Key, true);
        }
        for (MNode<T>* node = FirstNode; node != nullptr; node = node->NextNode)
            if (Order(Data, Key, node) < 0)
                return AddNode(node, Data, Key, true);
        return AddNode(LastNode, Data, Key, false);
    }

    // True when the list is known to be in its order and an element Data
    // with Key sorts strictly after the last one, so that nothing stored can
    // equal it.
    bool SortsAfterLast(T* Data, int Key = 0) const
    {
        if (!Indexed || Data == nullptr || LastNode == nullptr)
            return false;
        return Order(Data, Key, LastNode) > 0;
    }

    // The elements may no longer be in order, for instance after a change of
    // flags; later operations walk the list.
    void ForgetOrder()
    {
        Index.clear();
        Indexed = NrOfNodes == 0 && CheckFlag(FlagSorted);
    }

    // The current element now sorts differently, as after a rename in place.
    // Where it still sorts between its neighbours the list, and so its
    // index, are still in order; otherwise the order is forgotten.
    void CurrentChanged()
    {
        MNode<T>* node = CurrentNode;
        if (!Indexed || node == nullptr)
            return;
        const bool stillInOrder = (node->PrevNode == nullptr || Order(node->Data, node->Key, node->PrevNode) >= 0) &&
                                  (node->NextNode == nullptr || Order(node->Data, node->Key, node->NextNode) <= 0);
        if (!stillInOrder)
            ForgetOrder();
    }

    // True if a stored element matches Data: by the comparator when one is
    // set, otherwise by identity.
    bool Find(T* Data) { return Get(Data) != nullptr; }

    bool FindKey(int Key)
    {
        if (Indexed && !OrdersByComparator())
            return FirstEqual(nullptr, Key) != nullptr;
        for (MNode<T>* node = FirstNode; node != nullptr; node = node->NextNode)
            if (node->Key == Key)
                return true;
        return false;
    }

    // The first stored element that matches Data (see Find), or null. The
    // cursor does not move.
    T* Get(T* Data)
    {
        if (Data == nullptr)
            return nullptr;
        if (IndexedByComparator()) {
            MNode<T>* node = FirstEqual(Data, 0);
            return node != nullptr ? node->Data : nullptr;
        }
        for (MNode<T>* node = FirstNode; node != nullptr; node = node->NextNode)
            if (Matches(Data, node))
                return node->Data;
        return nullptr;
    }

    // Removes the first stored element that matches Data, or every one with
    // FlagDeleteAllMatches. Without a comparator only Data itself matches.
    // True whether or not anything matched; false for a null Data.
    bool Delete(T* Data)
    {
        if (Data == nullptr)
            return false;
        // Matches lie side by side in an indexed list: the walk starts at the
        // first of them.
        MNode<T>* node = IndexedByComparator() ? FirstEqual(Data, 0) : FirstNode;
        // When the probe is itself stored, its own node goes last, so that
        // the probe is never compared after it was destroyed.
        MNode<T>* probesOwnNode = nullptr;
        while (node != nullptr) {
            MNode<T>* next = node->NextNode;
            if (Matches(Data, node)) {
                if (!CheckFlag(FlagDeleteAllMatches)) {
                    DeleteNode(node, Data);
                    return true;
                }
                if (node->Data == Data)
                    probesOwnNode = node;
                else
                    DeleteNode(node, Data);
            } else if (IndexedByComparator()) {
                break;
            }
            node = next;
        }
        if (probesOwnNode != nullptr)
            DeleteNode(probesOwnNode);
        return true;
    }

    // Removes exactly the current node, whatever its element compares equal
    // to; false without a current node.
    bool DeleteCurrentNode() { return DeleteNode(CurrentNode); }

    void DeleteAll()
    {
        for (MNode<T>* node = FirstNode; node != nullptr;) {
            MNode<T>* next = node->NextNode;
            if (CheckFlag(FlagKeepData))
                node->Data = nullptr;
            delete node;
            node = next;
        }
        NrOfNodes = 0;
        FirstNode = LastNode = CurrentNode = CurrentNextNode = CurrentPrevNode = nullptr;
        ForgetOrder();
    }

    int Length() const { return NrOfNodes; }

    void SetDefaultFlags() { SetFlags(FlagAllowDuplicates); }
    void SetFlags(char NewFlags)
    {
        Flags = NewFlags;
        ForgetOrder();
    }
    char GetFlags() const { return Flags; }
    void SetExternalComparator(Comparator Function)
    {
        ExternalComparator = Function;
        ForgetOrder();
    }

    bool PointAtFirstNode()
    {
        CurrentNode = FirstNode;
        UpdateNextPrevNodes();
        return CurrentNode != nullptr;
    }

    bool PointAtLastNode()
    {
        CurrentNode = LastNode;
        UpdateNextPrevNodes();
        return CurrentNode != nullptr;
    }

    // Steps to the remembered neighbour, which is what lets a walk go on
    // after its current node was removed.
    bool PointAtNextNode()
    {
        if (CurrentNextNode == nullptr)
            return false;
        CurrentNode = CurrentNextNode;
        UpdateNextPrevNodes();
        return true;
    }

    bool PointAtPrevNode()
    {
        if (CurrentPrevNode == nullptr)
            return false;
        CurrentNode = CurrentPrevNode;
        UpdateNextPrevNodes();
        return true;
    }

    T* GetCurrentData() const { return CurrentNode != nullptr ? CurrentNode->Data : nullptr; }

private:
    bool ExternalComparatorLoaded() const { return ExternalComparator != nullptr; }

    // Both bytes are widened as signed values, so the top bit never tests true.
    bool CheckFlag(char Flag) const
    {
        return (static_cast<int>(static_cast<signed char>(Flag)) & static_cast<int>(static_cast<signed char>(Flags))) >
               0;
    }

    bool Matches(T* Data, MNode<T>* node) const
    {
        if (ExternalComparatorLoaded())
            return ExternalComparator(Data, node->Data) == 0;
        return node->Data == Data;
    }

    // How Add orders and tests for duplicates.
    bool OrdersByComparator() const { return CheckFlag(FlagUseComparator) && ExternalComparatorLoaded(); }

    // Where Data with Key goes against Node's element in the list's order:
    // negative before it, 0 equal, positive after it.
    int Order(T* Data, int Key, const MNode<T>* Node) const
    {
        const int order = OrdersByComparator() ? ExternalComparator(Data, Node->Data)
                                               : (Key < Node->Key ? -1 : (Key > Node->Key ? 1 : 0));
        return CheckFlag(FlagDescending) ? -order : order;
    }

    // The searches of Find, Get and Delete use the comparator whatever the
    // flags say, so the index serves them only when it is ordered by it.
    bool IndexedByComparator() const { return Indexed && OrdersByComparator(); }

    // An element being searched for or added, not (yet) in a node.
    struct Probe {
        T* Data;
        int Key;
    };

    // The order of the index is the list's order. The comparator is always
    // called with the element searched for, or the one being placed, first.
    struct IndexOrder {
        using is_transparent = void;
        const MLinkedList* List;
        bool operator()(const Probe& a, const MNode<T>* b) const { return List->Order(a.Data, a.Key, b) < 0; }
        bool operator()(const MNode<T>* a, const Probe& b) const { return List->Order(b.Data, b.Key, a) > 0; }
        bool operator()(const MNode<T>* a, const MNode<T>* b) const
        {
            if (b == List->Placing)
                return List->Order(b->Data, b->Key, a) > 0;
            return List->Order(a->Data, a->Key, b) < 0;
        }
    };
    using IndexPlace = typename std::multiset<MNode<T>*, IndexOrder>::iterator;

    // The first node equal to Data with Key, from the index.
    MNode<T>* FirstEqual(T* Data, int Key) const
    {
        auto first = Index.lower_bound(Probe{Data, Key});
        return first != Index.end() && Order(Data, Key, *first) == 0 ? *first : nullptr;
    }

    bool AddByIndex(T* Data, int Key)
    {
        if (!CheckFlag(FlagAllowDuplicates) && FirstEqual(Data, Key) != nullptr)
            return false;
        auto following = Index.upper_bound(Probe{Data, Key});
        if (following == Index.end())
            return AddIndexed(following, LastNode, Data, Key, false);
        return AddIndexed(following, *following, Data, Key, true);
    }

    // AddNode, and the new node's entry put just before Following, which is
    // its place in the list's order.
    bool AddIndexed(IndexPlace Following, MNode<T>* Node, T* Data, int Key, bool InFront)
    {
        if (!AddNode(Node, Data, Key, InFront))
            return false;
        MNode<T>* added = Node == nullptr ? FirstNode : (InFront ? Node->PrevNode : Node->NextNode);
        Placing = added;
        try {
            Index.insert(Following, added);
        } catch (const std::bad_alloc&) {
            ForgetOrder();  // the list walks from now on
        }
        Placing = nullptr;
        return true;
    }

    // Takes Node's entry out of the index, found by the element searched for,
    // which equals Node's.
    void IndexRemoved(MNode<T>* Node, T* SearchedFor)
    {
        if (!Indexed)
            return;
        auto [place, end] = Index.equal_range(Probe{SearchedFor, Node->Key});
        while (place != end && *place != Node)
            ++place;
        if (place != end)
            Index.erase(place);
        else
            ForgetOrder();  // only an element changed behind the list's back gets here
    }

    // Links a new node before (InFront) or after Node; a null Node means the
    // list is empty, and the new node then becomes the current one.
    bool AddNode(MNode<T>* Node, T* Data, int Key, bool InFront)
    {
        if (Data == nullptr)
            return false;
        MNode<T>* added = new (std::nothrow) MNode<T>;
        if (added == nullptr)
            return false;
        added->Key = Key;
        added->Data = Data;
        ++NrOfNodes;
        if (Node == nullptr) {
            FirstNode = LastNode = CurrentNode = added;
            UpdateNextPrevNodes();
            return true;
        }
        added->NextNode = InFront ? Node : Node->NextNode;
        added->PrevNode = InFront ? Node->PrevNode : Node;
        if (added->PrevNode != nullptr)
            added->PrevNode->NextNode = added;
        else
            FirstNode = added;
        if (added->NextNode != nullptr)
            added->NextNode->PrevNode = added;
        else
            LastNode = added;
        UpdateNextPrevNodes();
        return true;
    }

    // SearchedFor is the element the caller looked for, equal to Node's; by
    // default Node's own.
    bool DeleteNode(MNode<T>* Node, T* SearchedFor = nullptr)
    {
        if (Node == nullptr)
            return false;
        if (Node == CurrentNode)
            CurrentNode = nullptr;
        IndexRemoved(Node, SearchedFor != nullptr ? SearchedFor : Node->Data);
        if (Node->PrevNode != nullptr)
            Node->PrevNode->NextNode = Node->NextNode;
        else
            FirstNode = Node->NextNode;
        if (Node->NextNode != nullptr)
            Node->NextNode->PrevNode = Node->PrevNode;
        else
            LastNode = Node->PrevNode;
        ForgetRemovedNeighbour(Node);
        if (CheckFlag(FlagKeepData))
            Node->Data = nullptr;
        delete Node;
        if (--NrOfNodes == 0)
            ForgetOrder();  // an empty list is in order again
        return true;
    }

    // A remembered neighbour must never be a node that has left the list.
    // With a current node the neighbours are simply refreshed; without one
    // the removed neighbour is replaced by the node beyond it, so that a step
    // in that direction still continues from the same place.
    void ForgetRemovedNeighbour(MNode<T>* removed)
    {
        if (CurrentNode != nullptr) {
            UpdateNextPrevNodes();
            return;
        }
        if (CurrentNextNode == removed)
            CurrentNextNode = removed->NextNode;
        if (CurrentPrevNode == removed)
            CurrentPrevNode = removed->PrevNode;
    }

    void UpdateNextPrevNodes()
    {
        CurrentNextNode = CurrentNode != nullptr ? CurrentNode->NextNode : nullptr;
        CurrentPrevNode = CurrentNode != nullptr ? CurrentNode->PrevNode : nullptr;
    }

    char Flags = 0;
    int NrOfNodes = 0;
    MNode<T>* FirstNode = nullptr;
    MNode<T>* LastNode = nullptr;
    MNode<T>* CurrentNode = nullptr;
    MNode<T>* CurrentNextNode = nullptr;
    MNode<T>* CurrentPrevNode = nullptr;
    Comparator ExternalComparator = nullptr;
    const MNode<T>* Placing = nullptr;  // the node being put into the index
    std::multiset<MNode<T>*, IndexOrder> Index{IndexOrder{this}};
    // True while the list is in its order and Index holds every node.
    bool Indexed = false;
};

#endif
