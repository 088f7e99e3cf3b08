/*
 * Holds event names as text constants shared by the code that dispatches and the code that
 * listens. Each identifier is its string in camel case with the hyphens and underscores taken out,
 * so "chara_view-create-finish" is charaViewCreateFinish. Being inline, each constant is one
 * object however many sources include the header. They are plain character pointers: == between
 * two of them compares addresses, so one side must be a std::string or a json value for the text
 * to be compared.
 */
#pragma once
// The names of the events the game's modules dispatch ({"name": ...}), one
// constant each, so that a listener comparing a name with a typo fails to
// compile. The strings are the events' names as the modules have always
// dispatched them (listeners and logs read them).

namespace kumori::event {

// account
inline constexpr const char* accountInvalidToken = "account-invalidToken";
inline constexpr const char* accountLogout = "account-logout";

// album_view
inline constexpr const char* albumViewCreateGrowthBtnChangeBtn = "album_view-createGrowthBtn-changeBtn";
inline constexpr const char* albumViewCreateStoryBtnChangeBtn = "album_view-createStoryBtn-changeBtn";
// Several views have a name ending in "-tapEventListener"; only the part before the hyphen tells
// them apart, so match the whole string.
inline constexpr const char* albumViewTapEventListener = "album_view-tapEventListener";

// avatar
inline constexpr const char* avatarEvolutionAvatarFinish = "avatar-evolutionAvatar-finish";

// avatar_model
inline constexpr const char* avatarModelGetFinish = "avatar_model-get-finish";
// "avatar_model-get" begins this name as well as the "get" and "getUnlockNum" ones, so a prefix
// test would mix up the three.
inline constexpr const char* avatarModelGetListFinish = "avatar_model-getList-finish";
inline constexpr const char* avatarModelGetUnlockNumFinish = "avatar_model-getUnlockNum-finish";
// A bare "reload" with no "-finish" after it, like the reload names of playerInfo and story_model.
inline constexpr const char* avatarModelReload = "avatar_model-reload";

// chara_view
inline constexpr const char* charaViewCreateFinish = "chara_view-create-finish";
inline constexpr const char* charaViewTapEventListener = "chara_view-tapEventListener";

// charge_view
inline constexpr const char* chargeViewChangeStatusFinish = "charge_view-changeStatus-finish";
inline constexpr const char* chargeViewCreateFinish = "charge_view-create-finish";
inline constexpr const char* chargeViewCreatePotion = "charge_view-createPotion";
// Differs from the name above by the final "s" alone; the two are separate events.
inline constexpr const char* chargeViewCreatePotions = "charge_view-createPotions";
inline constexpr const char* chargeViewRemove = "charge_view-remove";
inline constexpr const char* chargeViewTapEventListener = "charge_view-tapEventListener";
inline constexpr const char* chargeViewTouchEventListener = "charge_view-touchEventListener";

// director
inline constexpr const char* directorFeverCounting = "director-fever-counting";
inline constexpr const char* directorFeverFinish = "director-fever-finish";
inline constexpr const char* directorNextFinish = "director-next-finish";

// experience
inline constexpr const char* experienceRankUpFinish = "experience-rankUp-finish";
inline constexpr const char* experienceUpdateFinish = "experience-update-finish";

// ads and sharing
inline constexpr const char* failed = "failed";
// The names in this group carry no module prefix, so "failed" or "reward" does not show which
// module sent it. A new event with such a short name could clash with them.
inline constexpr const char* hiddenWall = "hidden_wall";
inline constexpr const char* popup = "popup";
inline constexpr const char* reward = "reward";
// Written in camel case, unlike "hidden_wall" above; the spelling has to stay exact.
inline constexpr const char* webviewAds = "webviewAds";

// footer
inline constexpr const char* footerTapEventListener = "footer-tapEventListener";

// header
inline constexpr const char* headerTapEventListener = "header-tapEventListener";

// line
inline constexpr const char* linePostFinish = "line-post-finish";

// notifications
inline constexpr const char* notificationsRemoveFinish = "notifications-remove-finish";
inline constexpr const char* notificationsSetFinish = "notifications-set-finish";

// play_view
inline constexpr const char* playViewCloseBtnTap = "play_view-closeBtn-tap";
// The tapped part is named "confirmBtnListener" here but "closeBtn" in the name above, so one
// cannot be formed from the other by swapping "close" for "confirm".
inline constexpr const char* playViewConfirmBtnListenerTap = "play_view-confirmBtnListener-tap";
inline constexpr const char* playViewCreateFinish = "play_view-create-finish";
// Ends in "finished", as the prologue_view name does, where the other completion names end in
// "finish".
inline constexpr const char* playViewShowLoadingModalFinished = "play_view-showLoadingModal-finished";
inline constexpr const char* playViewTapEventListener = "play_view-tapEventListener";

// playerInfo
inline constexpr const char* playerInfoReload = "playerInfo-reload";

// prologue_view
inline constexpr const char* prologueViewGotoStoryFinished = "prologue_view-gotoStory-finished";

// quotations_view
inline constexpr const char* quotationsViewCreateFinish = "quotations_view-create-finish";
inline constexpr const char* quotationsViewTapEventListener = "quotations_view-tapEventListener";

// review
inline constexpr const char* reviewRemove = "review-remove";
inline constexpr const char* reviewShow = "review-show";
inline constexpr const char* reviewTapEventListener = "review-tapEventListener";

// story_model
inline constexpr const char* storyModelGetFinish = "story_model-get-finish";
// "getCheckNum" and "getList" are events of their own beside the plain "get"; a listener for one
// does not hear the others.
inline constexpr const char* storyModelGetCheckNumFinish = "story_model-getCheckNum-finish";
inline constexpr const char* storyModelGetListFinish = "story_model-getList-finish";
inline constexpr const char* storyModelLoadActionFinish = "story_model-loadAction-finish";
inline constexpr const char* storyModelReload = "story_model-reload";

// strength
inline constexpr const char* strengthUpdateFinish = "strength-update-finish";

// tutorial_view
inline constexpr const char* tutorialViewInitFinish = "tutorial_view-init-finish";
inline constexpr const char* tutorialViewShowTutorial = "tutorial_view-showTutorial";
inline constexpr const char* tutorialViewTapFinish = "tutorial_view-tap-finish";

// user_model
inline constexpr const char* userModelGetCache = "user_model-getCache";
inline constexpr const char* userModelInitListener = "user_model-initListener";
// The three user_model names have no "-finish" ending, unlike the get names of avatar_model and
// story_model.
inline constexpr const char* userModelSetCache = "user_model-setCache";

}  // namespace kumori::event
