// A doubly linked list of pointers to elements, with an optional order, an
// optional refusal of duplicates and one built-in cursor that survives the
// removal of the element it stands on.
//
// An ordered list remembers whether it is known to be in order; while it is,
// an element that sorts after the last one is appended at once, so that
// filling it from sorted input is linear. A caller that changes how a stored
// element sorts calls ForgetOrder.
//
// Behaviour is chosen by a byte of flags, normally set right after
// construction. Unless FlagKeepData is set the list owns its elements: each is
// a single object on the heap, destroyed when its node is removed. A refused
// Add leaves the element with the caller. Nothing is thrown or printed; every
// failure is a result value that leaves the list unchanged.
#ifndef QUILLET_MLINKEDLIST_H
#define QUILLET_MLINKEDLIST_H

#include <new>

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
        const bool byComparator = CheckFlag(FlagUseComparator) && ExternalComparatorLoaded();
        if (SortsAfterLast(Data, Key))
            return AddNode(LastNode, Data, Key, false);  // nothing stored can equal it
        if (!CheckFlag(FlagAllowDuplicates)) {
            const bool duplicate = byComparator ? Find(Data) : FindKey(Key);
            if (duplicate)
                return false;
        }
        if (!CheckFlag(FlagSorted)) {
            KnownInOrder = NrOfNodes == 0;
            if (CheckFlag(FlagAddToEnd))
                return AddNode(LastNode, Data, Key, false);
            return AddNode(FirstNode, Data, Key, true);
        }
        const bool descending = CheckFlag(FlagDescending);
        for (MNode<T>* node = FirstNode; node != nullptr; node = node->NextNode) {
            const int order = byComparator ? ExternalComparator(Data, node->Data)
                                           : (Key < node->Key ? -1 : (Key > node->Key ? 1 : 0));
            if (descending ? order > 0 : order < 0)
                return AddNode(node, Data, Key, true);
        }
        return AddNode(LastNode, Data, Key, false);
    }

    // True when the list is known to be in its order and an element Data
    // with Key sorts strictly after the last one, so that nothing stored can
    // equal it.
    bool SortsAfterLast(T* Data, int Key = 0) const
    {
        if (!KnownInOrder || !CheckFlag(FlagSorted) || Data == nullptr || LastNode == nullptr)
            return false;
        const bool byComparator = CheckFlag(FlagUseComparator) && ExternalComparatorLoaded();
        const int order = byComparator ? ExternalComparator(Data, LastNode->Data)
                                       : (Key < LastNode->Key ? -1 : (Key > LastNode->Key ? 1 : 0));
        return CheckFlag(FlagDescending) ? order < 0 : order > 0;
    }

    // The elements may no longer be in order, for instance after a rename.
    void ForgetOrder() { KnownInOrder = NrOfNodes == 0; }

    // True if a stored element matches Data: by the comparator when one is
    // set, otherwise by identity.
    bool Find(T* Data) { return Get(Data) != nullptr; }

    bool FindKey(int Key)
    {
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
        // When the probe is itself stored, its own node goes last, so that
        // the probe is never compared after it was destroyed.
        MNode<T>* probesOwnNode = nullptr;
        for (MNode<T>* node = FirstNode; node != nullptr;) {
            MNode<T>* next = node->NextNode;
            if (Matches(Data, node)) {
                if (!CheckFlag(FlagDeleteAllMatches)) {
                    DeleteNode(node);
                    return true;
                }
                if (node->Data == Data)
                    probesOwnNode = node;
                else
                    DeleteNode(node);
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
        KnownInOrder = true;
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

    bool DeleteNode(MNode<T>* Node)
    {
        if (Node == nullptr)
            return false;
        if (Node == CurrentNode)
            CurrentNode = nullptr;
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
        --NrOfNodes;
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
    bool KnownInOrder = true;
};

#endif
