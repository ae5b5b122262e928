#pragma once
// The dealer's logic as the trade-in list reaches it: whether a garage place is chosen for
// the trade-in and the refresh of the player's funds (which clears the choice). The shop
// logics themselves come with the shop mode; this holds their place.

#include <cstdint>

class ShopLogicDealer {
public:
    virtual ~ShopLogicDealer() = default;
    virtual bool IsTradeInSelected(int32_t garageSlot) const;
    virtual void RefreshFunds();
};
