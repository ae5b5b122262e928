#include "game/shop/shop_logic.h"

#include "core/logger.h"

bool ShopLogicDealer::IsTradeInSelected(int32_t) const
{
    // The trade-in choice is the dealer logic's, which comes with the shop mode.
    UNIMPLEMENTED_ONCE();
    return false;
}

void ShopLogicDealer::RefreshFunds()
{
    UNIMPLEMENTED_ONCE();
}
