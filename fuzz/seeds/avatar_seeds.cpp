// Seeds of the avatar targets: a compact record and ".avt" images for the configuration
// reader, and banks of every entry type (with "_MAT" materials) for the avatar banks.
#include "fuzz_seeds.h"
#include "support/avatar_writer.h"

RUVANE_FUZZ_SEEDS(avatar_config_fuzz)
{
    using namespace testsupport;
    CompactAvatar compact;
    compact.style = 3;
    compact.clotheWords[0] = 0x00C3;
    compact.faceBytes[15] = 0xF0;
    emit(WriteCompactAvatar(compact));
    emit(WriteCompactAvatar(compact, 20));
    emit(WriteAvt({AvtU16("_StyleID", 7)}));
    emit(WriteAvt({AvtU16("_BodyID", 1), AvtU16("_SkinID", 25), AvtU16("_EyeID", 9),
                   AvtGroup("_ClotheID", {AvtU16(AvtClotheField(false, "TOP"), 497), AvtU8(AvtColorField(true, "HELMET"), 4)}),
                   AvtGroup("_FaceParam", {AvtU8(AvtFaceField("AVATAR_HEAD_WIDTH"), 15)}),
                   AvtU8("_WearMotoClothesOnBike", 1)}));
}

RUVANE_FUZZ_SEEDS(avatar_bank_fuzz)
{
    using namespace testsupport;
    emit(WriteAvatarBank({AvatarBankScene("BODIES\\MAN.3DD"), AvatarBankGeometry("BODIES\\MAN_BODY.3DG", 0x99),
                          AvatarBankMaterial("BODIES\\M_BLOUSON_MAT.2DM"), AvatarBankMaterial("BODIES\\_MAT.2DM"),
                          AvatarBankBitmap("BODIES\\SKIN.2DB", "SKIN"), AvatarBankSkeleton("BODIES\\MAN.XSB")}));
    emit(WriteAvatarBank({AvatarBankMaterial("M_A\\M_A_MAT.2DM")}));
}
