// Owner bookkeeping and free notifications of the component base.
#include "base/Component.h"

#include <algorithm>

namespace vantrel {

namespace {
// Keeps two kinds of raw-pointer links between components in step: the owner's child list and the
// mutual free-notification lists. Construction enters a component in its owner's list. Destruction
// cuts the links to its notification partners, then leaves the owner, then detaches the children
// it still has, so none of them keeps a pointer to it.
void RemoveFrom(std::vector<TComponent*>& list, TComponent* item) {
    list.erase(std::remove(list.begin(), list.end(), item), list.end());
}
} // namespace

TComponent::TComponent(TComponent* owner) : owner_(owner) {
    if (owner_ != nullptr)
        owner_->InsertComponent(this);
}

TComponent::~TComponent() {
    // Tell everyone who asked; they may unlink themselves, so work on a copy.
    const auto notifies = freeNotifies_;
    for (TComponent* other : notifies) {
        // The partner's back link goes before it is told, so its own destructor will not call this
        // component later.
        RemoveFrom(other->freeNotifies_, this);
        other->Notification(this, TOperation::Remove);
    }
    if (owner_ != nullptr) {
        owner_->RemoveComponent(this);
        owner_->Notification(this, TOperation::Remove);
    }
    // Children are not deleted here. Without an owner, their destructors skip the calls into this
    // destroyed object.
    for (TComponent* child : components_)
        child->owner_ = nullptr;
}

void TComponent::FreeNotification(TComponent* other) {
    if (other == nullptr || other == this)
        return;
    // Each partner is stored once, so repeated requests still give one notification.
    if (std::find(freeNotifies_.begin(), freeNotifies_.end(), other) == freeNotifies_.end())
        freeNotifies_.push_back(other);
    if (std::find(other->freeNotifies_.begin(), other->freeNotifies_.end(), this) ==
        other->freeNotifies_.end())
        other->freeNotifies_.push_back(this);
}

void TComponent::RemoveFreeNotification(TComponent* other) {
    if (other == nullptr)
        return;
    RemoveFrom(freeNotifies_, other);
    RemoveFrom(other->freeNotifies_, this);
}

void TComponent::EndLoading() {
    loading_ = false;
    Loaded();
}

void TComponent::Notification(TComponent*, TOperation) {}

void TComponent::InsertComponent(TComponent* component) {
    components_.push_back(component);
}

void TComponent::RemoveComponent(TComponent* component) {
    RemoveFrom(components_, component);
}

} // namespace vantrel
