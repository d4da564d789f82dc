// Components with an owner and free notifications, as the non-visual parts of the window use them.
#pragma once

#include <functional>
#include <vector>

namespace vantrel {

enum class TOperation { Insert, Remove };

/// Base of the non-visual components. The owner pointer records who holds the component
/// (the holder keeps it in a std::unique_ptr and decides the order of destruction); it does
/// not delete it. A component asked for free notification by another tells it, through
/// Notification(this, TOperation::Remove), when it is destroyed.
class TComponent {
public:
    explicit TComponent(TComponent* owner = nullptr);
    virtual ~TComponent();
    TComponent(const TComponent&) = delete;
    TComponent& operator=(const TComponent&) = delete;

    TComponent* Owner() const { return owner_; }
    const std::vector<TComponent*>& Components() const { return components_; }

    /// Asks `other` to call this component's Notification when it is destroyed, and the
    /// other way round.
    void FreeNotification(TComponent* other);
    void RemoveFreeNotification(TComponent* other);

    /// True while the component is read from a stored form; nothing here loads one.
    bool Loading() const { return loading_; }
    /// Runs the after-loading step of a component read from a stored form.
    void EndLoading();
    void BeginLoading() { loading_ = true; }

protected:
    virtual void Notification(TComponent* component, TOperation operation);
    virtual void Loaded() {}

private:
    void InsertComponent(TComponent* component);
    void RemoveComponent(TComponent* component);

    TComponent* owner_;
    std::vector<TComponent*> components_;
    std::vector<TComponent*> freeNotifies_;
    bool loading_ = false;
};

/// An event with the sender as its argument.
using TNotifyEvent = std::function<void(TComponent* sender)>;

} // namespace vantrel
