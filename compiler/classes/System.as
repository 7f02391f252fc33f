intrinsic class System
{
	static var exactSettings:Boolean;
	static var useCodepage:Boolean;
	static var onStatus:Function;
	static function setClipboard(text:String):Void;
	static function showSettings(tabID:Number):Void;
}
